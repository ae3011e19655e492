/*
 * Reduces the host's frame rate to a small code and passes a changed code from the audio thread to
 * the tick.
 */
#include "takes/witnesses/FrameRateCode.h"

namespace ravelto::witnesses {

std::int32_t frameRateCode(std::int32_t baseRate, bool pullDown) noexcept {
    if (baseRate == 24 && !pullDown)
        return 0;
    if (baseRate == 25 && !pullDown)
        return 1;
    if (baseRate == 30 && pullDown)
        return 2;
    return 3;
}

void FrameRateWatch::onBlock(const PlayheadInfo& info, bool cloudLinkOpenForAudio) noexcept {
    if (!info.hasPosition || !info.hasFrameRate)
        return;
    const std::int32_t code = frameRateCode(info.frameRateBase, info.frameRatePullDown);
    if (code == last_.load(std::memory_order_relaxed) || !cloudLinkOpenForAudio)
        return;
    // Two changes before a tick leave only the later code pending: 25 fps then 24 fps reports 0,
    // never 1.
    last_.store(code, std::memory_order_relaxed);
    pending_.store(code, std::memory_order_release);
}

}  // namespace ravelto::witnesses
