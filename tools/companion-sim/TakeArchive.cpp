/*
 * Turns the recorded stretches into FLAC files and checks each written file by decoding it again.
 * archiveTakes() starts one worker process and goes through the stretches in the order
 * takeStretches() gives them: the floats become 24-bit PCM, encodeStream() sends that to the
 * worker block by block and joins the packets into a single stream, and decodesTo() compares the
 * file with the same PCM. The worker is shared by all stretches, so its request ids run on from
 * one file to the next. A failure is kept in the stretch's own result and the loop goes on.
 */
#include "companion-sim/TakeArchive.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>

#include "companion-sim/ChildPipes.h"
#include "companion-sim/Connection.h"
#include "companion-sim/FlacStream.h"
#include "companion-sim/TakeStretches.h"

namespace ravelto::companion_sim {

namespace {

constexpr std::uint32_t kFramesPerRequest = 8192;  // the worker's largest block

// Writes the lowest byte first, whatever the machine's own byte order; getU32() is the inverse.
void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(std::uint8_t(v >> (8 * i)));
}
std::uint32_t getU32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// The worker speaks length-prefixed frames on its standard streams; one
// request, one reply, in order.
class CodecWorker {
public:
    bool start(const std::string& path, std::string& error) {
        if (!child_.start({path}, error))
            return false;
        // The greeting has to be consumed here, or its six bytes would be taken for the head of
        // the first reply.
        std::uint8_t ready[6];
        if (!child_.readExact(ready, sizeof ready) || std::string(ready, ready + 6) != "READY\n") {
            error = "codec-worker did not say READY";
            return false;
        }
        return true;
    }

    // One FLAC encode; false with a reason when the worker refuses.
    bool encode(std::uint8_t channels, std::uint32_t rate, std::uint32_t frames, const std::uint8_t* pcm,
                std::vector<std::uint8_t>& cookie, std::vector<std::vector<std::uint8_t>>& packets,
                std::string& error) {
        // Three bytes per sample: a full block of 8192 stereo frames makes 49152 bytes.
        const std::uint32_t payload = frames * channels * 3;
        std::vector<std::uint8_t> request;
        // The length leaves out its own four bytes: type 1, id 4, channels 1, bit depth 1, rate 4
        // and frame count 4 make 15, and the PCM follows.
        putU32(request, 15 + payload);
        request.push_back(1);  // FLAC encode
        putU32(request, ++nextId_);
        request.push_back(channels);
        request.push_back(24);
        putU32(request, rate);
        putU32(request, frames);
        request.insert(request.end(), pcm, pcm + payload);
        // A reply begins with a four-byte length, the four-byte id of the request and one status
        // byte.
        std::uint8_t head[9];
        if (!child_.writeAll(request.data(), request.size()) || !child_.readExact(head, sizeof head)) {
            error = "codec-worker stopped answering";
            return false;
        }
        const std::uint32_t length = getU32(head);
        // The length includes the id and the status byte, so a value below 5 would wrap around in
        // the subtraction below. The upper bound of 64 MiB limits the allocation, and the id must
        // be that of the request just sent, since only one is ever outstanding.
        if (length < 5 || length > (64u << 20) || getU32(head + 4) != nextId_) {
            error = "codec-worker sent a reply out of step";
            return false;
        }
        std::vector<std::uint8_t> reply(length - 5);
        if (!child_.readExact(reply.data(), reply.size())) {
            error = "codec-worker stopped answering";
            return false;
        }
        // The status is looked at only after the body has been read, so a refusal leaves the pipe
        // at the start of the next reply and the worker can still serve the next stretch.
        if (head[8] != 0) {
            error = "codec-worker refused a FLAC encode";
            return false;
        }
        // The bundle: u16 cookie length, cookie, u32 pcmBytes, u16 packets, (u32 size, bytes)...
        std::size_t at = 0;
        // Captures the read position by reference, so each call checks the bytes left from where
        // parsing stands now. It has to come before each read, because the sizes are the worker's
        // own statements.
        const auto need = [&](std::size_t n) { return at + n <= reply.size(); };
        if (!need(2))
            return bad(error);
        const std::size_t cookieLength = std::size_t(reply[0] | reply[1] << 8);
        at = 2;
        // The 6 covers the PCM size (4) and the packet count (2) that follow the cookie.
        if (!need(cookieLength + 6))
            return bad(error);
        // The cookie is replaced on each call while packets are appended, so after several calls
        // the caller holds the last cookie and the packets of all blocks in order.
        cookie.assign(reply.begin() + long(at), reply.begin() + long(at + cookieLength));
        at += cookieLength;
        if (getU32(reply.data() + at) != payload)
            return bad(error);
        at += 4;
        const std::size_t count = std::size_t(reply[at] | reply[at + 1] << 8);
        at += 2;
        for (std::size_t i = 0; i < count; ++i) {
            if (!need(4))
                return bad(error);
            const std::size_t size = getU32(reply.data() + at);
            at += 4;
            if (!need(size))
                return bad(error);
            packets.emplace_back(reply.begin() + long(at), reply.begin() + long(at + size));
            at += size;
        }
        return true;
    }

    int finish() { return child_.finish(); }

private:
    static bool bad(std::string& error) {
        error = "codec-worker sent a malformed FLAC bundle";
        return false;
    }
    ChildPipes child_;
    std::uint32_t nextId_ = 0;
};

// Encodes `pcm` (24-bit, interleaved) into one FLAC stream.
bool encodeStream(CodecWorker& worker, std::uint8_t channels, std::uint32_t rate, const std::vector<std::uint8_t>& pcm,
                  std::vector<std::uint8_t>& file, std::string& error) {
    // Also the divisor below, so channels must not be zero; archiveTakes() skips such runs
    // beforehand.
    const std::size_t frameBytes = std::size_t(channels) * 3;
    const std::uint64_t total = pcm.size() / frameBytes;
    std::vector<std::uint8_t> cookie;
    std::vector<std::vector<std::uint8_t>> frames;
    // A stretch of 20000 frames goes out as requests of 8192, 8192 and 3616 frames.
    for (std::uint64_t at = 0; at < total; at += kFramesPerRequest) {
        const auto count = std::uint32_t(std::min<std::uint64_t>(kFramesPerRequest, total - at));
        if (!worker.encode(channels, rate, count, pcm.data() + at * frameBytes, cookie, frames, error))
            return false;
    }
    // The header is given the frame count of the whole stretch, since a single request knows only
    // its own block.
    const auto header = flac::headerWithLength(cookie, total);
    if (!header) {
        error = "codec-worker's stream header is not FLAC";
        return false;
    }
    file = *header;
    // The packets come from separate requests, so each one gets its index within the joined file
    // as its new number.
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto renumbered = flac::renumberFrame(frames[i], i);
        if (!renumbered) {
            error = "codec-worker sent a damaged FLAC frame";
            return false;
        }
        file.insert(file.end(), renumbered->begin(), renumbered->end());
    }
    return true;
}

// The reference decoder's view of the file, as raw 24-bit little-endian PCM.
bool decodesTo(const std::string& flacTool, const std::string& path, const std::vector<std::uint8_t>& pcm,
               std::string& error) {
    ChildPipes flac;
    if (!flac.start({flacTool, "--decode", "--silent", "--stdout", "--force-raw-format", "--endian=little",
                     "--sign=signed", path},
                    error))
        return false;
    // The output is read to its end before the exit status is collected. The status is then judged
    // first, so a failed decode is reported as that and not as differing audio.
    const std::vector<std::uint8_t> decoded = flac.readToEnd();
    const int status = flac.finish();
    if (status != 0) {
        error = "flac could not decode " + path + " (exit status " + std::to_string(status) + ")";
        return false;
    }
    if (decoded != pcm) {
        // If one side is merely shorter, this ends at its length: 600 matching bytes decoded out
        // of 900 expected gives byte 600.
        std::size_t first = 0;
        while (first < decoded.size() && first < pcm.size() && decoded[first] == pcm[first])
            ++first;
        error = "decoded audio differs from the received audio at byte " + std::to_string(first) + " (" +
                std::to_string(decoded.size()) + " bytes decoded, " + std::to_string(pcm.size()) + " expected)";
        return false;
    }
    return true;
}

}  // namespace

std::vector<std::uint8_t> toPcm24(const float* samples, std::size_t count) {
    std::vector<std::uint8_t> out;
    out.reserve(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        // 0.5 becomes 4194304, stored as 00 00 40. 1.0 would be 8388608, one more than 24 bits can
        // hold, and is clamped to 8388607, stored as ff ff 7f.
        const double scaled = std::nearbyint(double(samples[i]) * 8388608.0);
        // A NaN would pass through clamp unchanged and make the integer conversion undefined, so
        // non-finite samples become silence first.
        const auto v = std::int32_t(std::clamp(std::isfinite(scaled) ? scaled : 0.0, -8388608.0, 8388607.0));
        out.push_back(std::uint8_t(v & 0xff));
        out.push_back(std::uint8_t((v >> 8) & 0xff));
        out.push_back(std::uint8_t((v >> 16) & 0xff));
    }
    return out;
}

namespace {

// The file's name: unique within the run, however the ids were reduced. A
// take id is the plug-in's 12 characters, but the book takes any text: only
// its first 64 characters name the file (a stem id has at most 64), so that
// no name grows past what a file system takes.
std::string fileName(const TakeStretch& stretch, std::set<std::string>& used) {
    std::string base =
        WavFolder::safeFileName(stretch.takeId.substr(0, 64)) + "_" + WavFolder::safeFileName(stretch.stemId);
    if (stretch.parts > 1)
        base.append("_").append(std::to_string(stretch.part));
    // Each attempt starts again from base, so a second clash gives "-3" and not "-2-3".
    std::string name = base;
    for (int n = 2; used.count(name) != 0; ++n)
        name = std::string(base).append("-").append(std::to_string(n));
    used.insert(name);
    return name + ".flac";
}

}  // namespace

std::vector<TakeFile> archiveTakes(const SimState& state, const std::string& folder, const ArchiveTools& tools) {
    std::vector<TakeFile> files;
    const std::vector<TakeStretch> stretches = takeStretches(state.recordings, state.takes);
    if (stretches.empty())
        return files;
    CodecWorker worker;
    std::string workerError;
    // A worker that does not start ends nothing here: each stretch still gets its result and its
    // output line, carrying this error.
    const bool workerUp = worker.start(tools.codecWorker, workerError);
    std::set<std::string> usedNames;
    for (const TakeStretch& stretch : stretches) {
        const RecordingRun& run = state.recordings.byStem().at(stretch.stemId).at(stretch.run);
        // Skipped before a name is taken, so an empty run leaves neither a file nor a result, and
        // the subtraction for the frame count below stays positive.
        if (run.channels == 0 || run.end <= run.start)
            continue;
        TakeFile file;
        file.takeId = stretch.takeId;
        file.stemId = stretch.stemId;
        file.part = stretch.part;
        file.parts = stretch.parts;
        file.start = run.start;
        file.channels = run.channels;
        file.sampleRate = run.sampleRate;
        file.frames = std::uint64_t(run.end - run.start);
        file.path = folder + "/" + fileName(stretch, usedNames);
        // Counts single floats over all channels; a run that kept fewer is reported and not
        // archived in part.
        const std::size_t count = std::size_t(file.frames) * run.channels;
        std::vector<std::uint8_t> bytes;
        std::string error;
        if (!workerUp) {
            file.error = workerError;
        } else if (count > run.samples.size()) {
            file.error = "the take's audio was not kept (longer than companion-sim keeps)";
        } else {
            const std::vector<std::uint8_t> pcm = toPcm24(run.samples.data(), count);
            file.pcmBytes = pcm.size();
            if (!encodeStream(worker, std::uint8_t(run.channels), run.sampleRate, pcm, bytes, error)) {
                file.error = error;
            } else {
                std::ofstream out(file.path, std::ios::binary | std::ios::trunc);
                out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
                // Closing flushes the buffer, so the test of the stream below also sees late write
                // errors, and the decoder finds the complete file.
                out.close();
                file.fileBytes = bytes.size();
                if (!out)
                    file.error = "cannot write " + file.path;
                else if (!decodesTo(tools.flacTool, file.path, pcm, error))
                    file.error = error;
                else
                    file.verified = true;
            }
        }
        // Printed for failed files as well, and before the move below takes the strings away.
        state.out.line("TAKE-FILE take=" + printable(file.takeId) + " stem=" + printable(file.stemId) +
                       " part=" + std::to_string(file.part) + " parts=" + std::to_string(file.parts) +
                       " start=" + std::to_string(file.start) + " frames=" + std::to_string(file.frames) +
                       " channels=" + std::to_string(file.channels) + " rate=" + std::to_string(file.sampleRate) +
                       " bytes=" + std::to_string(file.fileBytes) + " pcmBytes=" + std::to_string(file.pcmBytes) +
                       " verified=" + (file.verified ? "yes" : "no") + " file=" + file.path +
                       (file.error.empty() ? "" : " error=" + printable(file.error)));
        files.push_back(std::move(file));
    }
    worker.finish();
    return files;
}

}  // namespace ravelto::companion_sim
