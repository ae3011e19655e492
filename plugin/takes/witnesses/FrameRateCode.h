#pragma once

// Step five of the witnesses: the host's video frame rate as the code the
// companion understands, reported by the tick when it changes while the
// cloud link is open.

#include <atomic>
#include <cstdint>

#include "takes/witnesses/PlayheadInfo.h"

namespace ravelto::witnesses {

// 0: 24 fps; 1: 25 fps; 2: 30 fps with pull-down (29.97, drop-frame or
// not); 3: any other rate, 30 fps without pull-down included.
std::int32_t frameRateCode(std::int32_t baseRate, bool pullDown) noexcept;

class FrameRateWatch {
public:
    // Audio thread, once per block after the stem capture. A code that
    // arrives while the link is closed is not remembered, so the same code
    // is published once the link is open.
    void onBlock(const PlayheadInfo& info, bool cloudLinkOpenForAudio) noexcept;

    // The tick: the code waiting to be reported, -1 when none.
    std::int32_t takePendingFrameRateCode() noexcept { return pending_.exchange(-1, std::memory_order_acq_rel); }
    std::int32_t lastFrameRateCode() const noexcept { return last_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::int32_t> pending_{-1};
    std::atomic<std::int32_t> last_{-1};
};

}  // namespace ravelto::witnesses
