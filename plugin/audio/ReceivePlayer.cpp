/*
 * Mixes one block from the live monitor ring and then, when the host gives a position, from the
 * queued files at the last prepared rate.
 */
#include "audio/ReceivePlayer.h"

#include <cmath>

namespace ravelto::audio {

ReceivePlayer::ReceivePlayer(std::shared_ptr<bridge::BridgeReceiveCounters> counters)
    : live_(std::make_shared<LiveMonitor>(std::move(counters))) {}

void ReceivePlayer::prepare(double sampleRate) noexcept {
    if (sampleRate > 0.0 && std::isfinite(sampleRate))
        rate_.store(sampleRate, std::memory_order_relaxed);
}

void ReceivePlayer::play(float* out0, float* out1, int length, bool hasSampleTime, std::int64_t position) noexcept {
    if (out0 == nullptr || length <= 0)
        return;
    live_->ring.play(out0, out1, length, live_->level.load(std::memory_order_relaxed));

    if (!hasSampleTime)
        return;
    lastBlockPosition_.store(position, std::memory_order_relaxed);
    // A named local, so the read of the list lasts until the mix has returned.
    const ReceiveFileList::Read list = fileList_.read();
    mixReceiveFiles(*list, out0, out1, length, position, rate_.load(std::memory_order_relaxed));
}

}  // namespace ravelto::audio
