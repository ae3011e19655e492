/*
 * Reads length-prefixed records from a byte source and passes them to a started session. A zero
 * length is a keep-alive, a length within the limit is followed by that many frames, and a larger
 * one ends the loop with an error. The frames pass through one static buffer, so only one loop may
 * run at a time.
 */
#include "ring/FeedLoop.h"

#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "ring/RingLayout.h"

namespace ravelto::ring {

// Collects short reads until size bytes are in. error is written only for the Error outcome.
ReadOutcome FdByteSource::readExact(void* buffer, std::size_t size, int& error) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = read(fd_, out + done, size - done);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
        } else if (got == 0) {
            // Bytes already read stay in the buffer, but the caller gets no count of them.
            return ReadOutcome::EndOfInput;
        } else if (errno != EINTR) {
            error = errno;
            return ReadOutcome::Error;
        }
    }
    return ReadOutcome::Complete;
}

namespace {

// One block at most; static so that the loop never allocates.
alignas(64) std::uint8_t gBlockBuffer[std::size_t{kMaxBlockFrames} * kFrameBytes];

// Builds the value byte by byte, whatever the host's byte order: 00 02 00 00 gives 512.
std::uint32_t littleEndianU32(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

// True when the loop may go on; logs a read error (which ends the input).
bool readOrEnd(ByteSource& input, void* buffer, std::size_t size, LineSink& log) {
    int error = 0;
    switch (input.readExact(buffer, size, error)) {
        case ReadOutcome::Complete:
            return true;
        case ReadOutcome::EndOfInput:
            return false;
        case ReadOutcome::Error:
            emitLine(log, "[ring-feed] read(stdin) errno=%d (%s)", error, std::strerror(error));
            return false;
    }
    return false;
}

}  // namespace

int runFeedLoop(ByteSource& input, FeedSession& session, LineSink& log) {
    for (;;) {
        std::uint8_t header[4];
        if (!readOrEnd(input, header, sizeof header, log))
            break;
        const std::uint32_t blockFrames = littleEndianU32(header);
        if (blockFrames == 0) {
            session.keepAlive();
            continue;
        }
        // Must come before the read below, since this length decides how many bytes go into the
        // fixed-size buffer.
        if (blockFrames > kMaxBlockFrames) {
            emitLine(log, "[ring-feed] PROTOCOL ERROR: blockFrames=%u > max=%u", blockFrames, kMaxBlockFrames);
            return kFeedExitProtocolError;
        }
        // Input that ends inside a block drops the partial block; the session never sees it.
        if (!readOrEnd(input, gBlockBuffer, std::size_t{blockFrames} * kFrameBytes, log))
            break;
        // The next record overwrites the buffer, so the frames are valid only during this call.
        session.block(gBlockBuffer, blockFrames);
    }
    // The end of input and a logged read error both arrive here and give the same exit code.
    session.finish();
    return kFeedExitOk;
}

}  // namespace ravelto::ring
