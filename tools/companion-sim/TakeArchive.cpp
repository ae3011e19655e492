#include "companion-sim/TakeArchive.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>

#include "companion-sim/ChildPipes.h"
#include "companion-sim/Connection.h"
#include "companion-sim/FlacStream.h"

namespace ravelto::companion_sim {

namespace {

constexpr std::uint32_t kFramesPerRequest = 8192;  // the worker's largest block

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
        const std::uint32_t payload = frames * channels * 3;
        std::vector<std::uint8_t> request;
        putU32(request, 15 + payload);
        request.push_back(1);  // FLAC encode
        putU32(request, ++nextId_);
        request.push_back(channels);
        request.push_back(24);
        putU32(request, rate);
        putU32(request, frames);
        request.insert(request.end(), pcm, pcm + payload);
        std::uint8_t head[9];
        if (!child_.writeAll(request.data(), request.size()) || !child_.readExact(head, sizeof head)) {
            error = "codec-worker stopped answering";
            return false;
        }
        const std::uint32_t length = getU32(head);
        if (length < 5 || length > (64u << 20) || getU32(head + 4) != nextId_) {
            error = "codec-worker sent a reply out of step";
            return false;
        }
        std::vector<std::uint8_t> reply(length - 5);
        if (!child_.readExact(reply.data(), reply.size())) {
            error = "codec-worker stopped answering";
            return false;
        }
        if (head[8] != 0) {
            error = "codec-worker refused a FLAC encode";
            return false;
        }
        // The bundle: u16 cookie length, cookie, u32 pcmBytes, u16 packets, (u32 size, bytes)...
        std::size_t at = 0;
        const auto need = [&](std::size_t n) { return at + n <= reply.size(); };
        if (!need(2))
            return bad(error);
        const std::size_t cookieLength = std::size_t(reply[0] | reply[1] << 8);
        at = 2;
        if (!need(cookieLength + 6))
            return bad(error);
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
    const std::size_t frameBytes = std::size_t(channels) * 3;
    const std::uint64_t total = pcm.size() / frameBytes;
    std::vector<std::uint8_t> cookie;
    std::vector<std::vector<std::uint8_t>> frames;
    for (std::uint64_t at = 0; at < total; at += kFramesPerRequest) {
        const auto count = std::uint32_t(std::min<std::uint64_t>(kFramesPerRequest, total - at));
        if (!worker.encode(channels, rate, count, pcm.data() + at * frameBytes, cookie, frames, error))
            return false;
    }
    const auto header = flac::headerWithLength(cookie, total);
    if (!header) {
        error = "codec-worker's stream header is not FLAC";
        return false;
    }
    file = *header;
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
    const std::vector<std::uint8_t> decoded = flac.readToEnd();
    const int status = flac.finish();
    if (status != 0) {
        error = "flac could not decode " + path + " (exit status " + std::to_string(status) + ")";
        return false;
    }
    if (decoded != pcm) {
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
        const double scaled = std::nearbyint(double(samples[i]) * 8388608.0);
        const auto v = std::int32_t(std::clamp(std::isfinite(scaled) ? scaled : 0.0, -8388608.0, 8388607.0));
        out.push_back(std::uint8_t(v & 0xff));
        out.push_back(std::uint8_t((v >> 8) & 0xff));
        out.push_back(std::uint8_t((v >> 16) & 0xff));
    }
    return out;
}

namespace {

// Where a booked take says its audio starts on the timeline: the punch
// position when the edge carried one, else the anchor; -1 when it said
// neither.
std::int64_t saidStart(const TakeRecord& take) {
    for (const auto* object : {&take.punch, &take.anchor}) {
        const char* key = object == &take.punch ? "punchSamples" : "timeInSamples";
        const auto it = object->find(key);
        if (it != object->end() && it->is_number_integer())
            return it->get<std::int64_t>();
    }
    return -1;
}

}  // namespace

std::vector<TakeSpan> takeSpans(const SimState& state) {
    // The audio's recording flags say exactly which samples belong to a take;
    // merged over all stems, each stretch is one take.
    std::vector<std::pair<std::int64_t, std::int64_t>> runs;
    std::uint32_t rate = 48000;
    for (const auto& [stem, list] : state.recordings.byStem())
        for (const RecordingRun& run : list) {
            runs.emplace_back(run.start, run.end);
            if (run.sampleRate != 0)
                rate = run.sampleRate;
        }
    std::sort(runs.begin(), runs.end());
    std::vector<TakeSpan> spans;
    for (const auto& [start, end] : runs) {
        if (!spans.empty() && start < spans.back().stop) {
            spans.back().stop = std::max(spans.back().stop, end);
            continue;
        }
        spans.push_back({"take" + std::to_string(spans.size() + 1), start, end});
    }
    // The take edges name them: each stretch takes the id of the started take
    // whose stated start lies nearest, within one second (a punch while
    // rolling is known only to within the plug-in's tick). A stretch no edge
    // speaks for keeps its own id, so the files are still written.
    std::set<std::string> used;
    for (TakeSpan& span : spans) {
        const TakeRecord* best = nullptr;
        std::int64_t bestDistance = rate;
        for (const TakeRecord& take : state.takes.takes()) {
            const std::int64_t said = saidStart(take);
            if (!take.startSeen || said < 0 || used.count(take.takeId) != 0)
                continue;
            const std::int64_t distance = said > span.start ? said - span.start : span.start - said;
            if (distance <= bestDistance) {
                best = &take;
                bestDistance = distance;
            }
        }
        if (best != nullptr) {
            span.takeId = best->takeId;
            used.insert(best->takeId);
        }
    }
    return spans;
}

std::vector<TakeFile> archiveTakes(const SimState& state, const std::string& folder, const ArchiveTools& tools) {
    std::vector<TakeFile> files;
    const std::vector<TakeSpan> spans = takeSpans(state);
    if (spans.empty())
        return files;
    CodecWorker worker;
    std::string workerError;
    const bool workerUp = worker.start(tools.codecWorker, workerError);
    for (const TakeSpan& take : spans) {
        for (const auto& [stem, list] : state.recordings.byStem()) {
            for (const RecordingRun& run : list) {
                const std::int64_t from = std::max(run.start, take.start);
                const std::int64_t to = std::min(run.end, take.stop);
                if (from >= to || run.channels == 0)
                    continue;
                TakeFile file;
                file.takeId = take.takeId;
                file.stemId = stem;
                file.start = from;
                file.channels = run.channels;
                file.sampleRate = run.sampleRate;
                file.frames = std::uint64_t(to - from);
                file.path =
                    folder + "/" + WavFolder::safeFileName(take.takeId) + "_" + WavFolder::safeFileName(stem) + ".flac";
                const std::size_t first = std::size_t(from - run.start) * run.channels;
                const std::size_t count = std::size_t(file.frames) * run.channels;
                std::vector<std::uint8_t> bytes;
                std::string error;
                if (!workerUp) {
                    file.error = workerError;
                } else if (first + count > run.samples.size()) {
                    file.error = "the take's audio was not kept (longer than companion-sim keeps)";
                } else {
                    const std::vector<std::uint8_t> pcm = toPcm24(run.samples.data() + first, count);
                    file.pcmBytes = pcm.size();
                    if (!encodeStream(worker, std::uint8_t(run.channels), run.sampleRate, pcm, bytes, error)) {
                        file.error = error;
                    } else {
                        std::ofstream out(file.path, std::ios::binary | std::ios::trunc);
                        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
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
                state.out.line("TAKE-FILE take=" + file.takeId + " stem=" + printable(stem) +
                               " start=" + std::to_string(file.start) + " frames=" + std::to_string(file.frames) +
                               " channels=" + std::to_string(file.channels) +
                               " rate=" + std::to_string(file.sampleRate) + " bytes=" + std::to_string(file.fileBytes) +
                               " pcmBytes=" + std::to_string(file.pcmBytes) +
                               " verified=" + (file.verified ? "yes" : "no") + " file=" + file.path +
                               (file.error.empty() ? "" : " error=" + printable(file.error)));
                files.push_back(std::move(file));
            }
        }
    }
    worker.finish();
    return files;
}

}  // namespace ravelto::companion_sim
