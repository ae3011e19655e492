#include "audio/LiveMonitor.h"

#include <algorithm>

namespace ravelto::audio {

LiveMonitor::LiveMonitor(std::shared_ptr<bridge::BridgeReceiveCounters> shared) : counters_(std::move(shared)) {}

void LiveMonitor::liveAudio(const wire::LiveAudioView& frame) noexcept {
    const std::size_t frames = frame.frames;
    if (!receiving.load(std::memory_order_relaxed) || frames == 0)
        return;
    if (level.load(std::memory_order_relaxed) <= MonitorRing::kMutedLevel) {
        // Nothing is buffered: the player drops stale audio when the level
        // comes back anyway.
        framesReceived.fetch_add(frames, std::memory_order_relaxed);
        return;
    }
    // Converted in stack-sized pieces straight into the ring: the reactor
    // thread neither allocates nor waits here.
    constexpr std::size_t kChunk = 256;
    float left[kChunk], right[kChunk];
    const std::size_t channels = frame.channels == 0 ? 1 : frame.channels;
    std::size_t written = 0;
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(kChunk, frames - done);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t at = (done + i) * channels;
            left[i] = float(frame.sample(at)) / 32767.0f;
            right[i] = channels >= 2 ? float(frame.sample(at + 1)) / 32767.0f : left[i];
        }
        const auto fit = std::size_t(ring.write(left, right, int(n)));
        written += fit;
        done += n;
        if (fit < n)
            break;
    }
    if (written < frames && counters_)
        counters_->monitorOverflow.fetch_add(frames - written, std::memory_order_relaxed);
    framesReceived.fetch_add(written, std::memory_order_relaxed);
}

}  // namespace ravelto::audio
