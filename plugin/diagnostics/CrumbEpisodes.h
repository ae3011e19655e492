#pragma once

// Trouble episodes seen through counters: a rising counter opens an episode
// with one breadcrumb, reports at most every 30 s while it keeps rising and
// closes after 30 quiet passes. Bridge-aware counters do not open episodes
// while the bridge is down; what they gathered meanwhile is reported once
// ("while-down") when it is back, if the tracker says so.

#include <array>
#include <cstdint>

#include "diagnostics/Breadcrumbs.h"

namespace ravelto::diagnostics {

struct EpisodeTracker {
    CrumbKind kind = CrumbKind::StemDrop;
    bool bridgeAware = false;

    std::uint64_t lastSeen = 0;
    std::uint64_t downAccum = 0;
    bool reportsWhileDown = false;
    std::uint64_t total = 0;
    std::uint64_t sinceReport = 0;
    std::int64_t reportAt = 0;
    std::int32_t quietPasses = 0;
    bool active = false;

    static constexpr std::int32_t kQuietPassesToEnd = 30;
    static constexpr std::int64_t kReportEveryNs = 29'999'999'999;

    // One pass: `counter` now, the bridge state, the steady clock.
    void observe(std::uint64_t counter, bool bridgeUp, std::int64_t nowNs, BreadcrumbRing<512>& ring);
};

// The six trackers, in the order the pass runs them.
enum EpisodeIndex {
    kEpisodeStemDrop,
    kEpisodeSendDrop,
    kEpisodeReceiveMixSkip,
    kEpisodeBridgeResync,
    kEpisodeMonitorOverflow,
    kEpisodeBadFrame,
    kEpisodeCount
};

std::array<EpisodeTracker, kEpisodeCount> makeEpisodeTrackers();

}  // namespace ravelto::diagnostics
