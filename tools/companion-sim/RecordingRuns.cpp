#include "companion-sim/RecordingRuns.h"

#include <cstring>

namespace ravelto::companion_sim {

bool RecordingRuns::isOpen(const std::string& stemId) const {
    const auto it = open_.find(stemId);
    return it != open_.end() && it->second;
}

void RecordingRuns::note(const std::string& stemId, bool recording, std::int64_t hostPosition, std::uint32_t sampleRate,
                         std::uint32_t channels, std::uint32_t frames, const std::uint8_t* sampleBytes) {
    bool& isRunning = open_[stemId];
    if (!recording || hostPosition < 0) {
        isRunning = false;
        return;
    }
    std::vector<RecordingRun>& list = runs_[stemId];
    const bool continues = isRunning && !list.empty() && list.back().end == hostPosition &&
                           list.back().sampleRate == sampleRate && list.back().channels == channels;
    if (!continues) {
        if (list.size() >= kMaxRuns) {
            isRunning = false;
            return;
        }
        RecordingRun run;
        run.start = hostPosition;
        run.end = hostPosition;
        run.sampleRate = sampleRate;
        run.channels = channels;
        list.push_back(std::move(run));
        isRunning = true;
    }
    RecordingRun& run = list.back();
    run.end += frames;
    ++run.frames;
    const std::size_t count = std::size_t(frames) * channels;
    if (keep_ && sampleBytes != nullptr && run.samples.size() + count <= kMaxKeptSamples) {
        const std::size_t at = run.samples.size();
        run.samples.resize(at + count);
        std::memcpy(run.samples.data() + at, sampleBytes, count * sizeof(float));
    }
}

}  // namespace ravelto::companion_sim
