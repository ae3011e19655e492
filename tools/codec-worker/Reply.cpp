/*
 * Builds the reply header and writes it with its payload to a file descriptor. respond lays out
 * the two pieces, and writeAll keeps calling writev until both are out or a write fails.
 */
#include "codec-worker/Reply.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace ravelto::codec_worker {
namespace {

// Writes both pieces, continuing after short writes; false once a write
// returns nothing or fails.
bool writeAll(int fd, iovec* pieces, int count) {
    while (count > 0) {
        const ssize_t n = ::writev(fd, pieces, count);
        // Interrupted before any byte was written, so the same pieces are tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        auto left = static_cast<std::size_t>(n);
        // Skips finished pieces, then moves into the unfinished one. With 9 + 100 bytes and 50
        // written, the header is done and the payload goes on at byte 41 with 59 left.
        while (count > 0 && left >= pieces->iov_len) {
            left -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<std::uint8_t*>(pieces->iov_base) + left;
            pieces->iov_len -= left;
        }
    }
    return true;
}

}  // namespace

std::array<std::uint8_t, kReplyHeaderBytes> replyHeader(std::uint32_t id, std::uint8_t status,
                                                        std::uint32_t payloadLength) {
    // Counts id and status but not the length field itself.
    const std::uint32_t length = payloadLength + 5;
    std::array<std::uint8_t, kReplyHeaderBytes> header{};
    for (int i = 0; i < 4; ++i) {
        header[std::size_t(i)] = static_cast<std::uint8_t>(length >> (8 * i));
        header[std::size_t(4 + i)] = static_cast<std::uint8_t>(id >> (8 * i));
    }
    header[8] = status;
    return header;
}

void respond(int fd, std::uint32_t id, std::uint8_t status, const std::uint8_t* payload, std::size_t length) {
    auto header = replyHeader(id, status, static_cast<std::uint32_t>(length));
    // Header and payload in one system call, so the reader wakes once per reply.
    iovec pieces[2] = {{header.data(), header.size()}, {const_cast<std::uint8_t*>(payload), length}};
    // An empty payload's piece is left out, so its pointer may be null.
    writeAll(fd, pieces, length > 0 ? 2 : 1);
}

}  // namespace ravelto::codec_worker
