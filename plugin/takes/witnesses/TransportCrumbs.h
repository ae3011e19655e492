#pragma once

// Breadcrumbs for the transport starting and stopping. A host that toggles
// play rapidly must not flood the ring: a crumb is written at most every
// 250 ms and says how many toggles happened since the previous one.

#include <cstdint>

#include "diagnostics/Breadcrumbs.h"

namespace ravelto::witnesses {

class TransportCrumbs {
public:
    static constexpr std::int64_t kMinIntervalNs = 250'000'000;

    // Audio thread, on every block with a position. `samplePos` is the
    // block's sample time or kCrumbNone.
    void onBlock(bool playing, std::int64_t samplePos, std::int64_t nowNs,
                 diagnostics::BreadcrumbRing<512>& crumbs) noexcept;

    std::uint64_t pendingToggles() const noexcept { return playingToggles_; }

private:
    std::int32_t lastPlayingState_ = -1;
    std::int32_t lastReportedPlayingState_ = -1;
    std::uint64_t playingToggles_ = 0;
    std::int64_t lastTransportCrumbNs_ = 0;
};

}  // namespace ravelto::witnesses
