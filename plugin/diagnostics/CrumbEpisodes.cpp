/*
 * Turns running counters into breadcrumb records about episodes of trouble. On every pass a
 * tracker compares the counter with lastSeen and takes the first case that fits: counter reset,
 * outage, return from an outage, no change, or a rise. The case order matters, since the later
 * ones rely on the state the earlier ones leave behind.
 */
#include "diagnostics/CrumbEpisodes.h"

namespace ravelto::diagnostics {

void EpisodeTracker::observe(std::uint64_t cur, bool bridgeUp, std::int64_t nowNs, BreadcrumbRing<512>& ring) {
    auto note = [&](CrumbPhase phase, std::uint64_t a) {
        ring.record(kind, CrumbThread::Msg, phase, std::int64_t(a), std::int64_t(cur));
    };
    // Comes first because the unsigned subtractions below would wrap to a huge delta. A running
    // episode is dropped here without an End record.
    if (cur < lastSeen) {  // the counter went back
        lastSeen = cur;
        active = false;
        return;
    }
    if (bridgeAware && !bridgeUp) {
        // Drops while down belong to the outage, not to an episode.
        downAccum += cur - lastSeen;
        lastSeen = cur;
        active = false;
        return;
    }
    if (downAccum != 0) {  // the bridge is back
        const std::uint64_t gathered = downAccum;
        downAccum = 0;
        lastSeen = cur;
        if (reportsWhileDown)
            note(CrumbPhase::WhileDown, gathered);
        return;
    }
    const std::uint64_t delta = cur - lastSeen;
    lastSeen = cur;
    if (delta == 0) {
        // A rise sets quietPasses back to 0, so the End record needs 30 unchanged passes in a row.
        if (active && ++quietPasses >= kQuietPassesToEnd) {
            active = false;
            note(CrumbPhase::End, total);
        }
        return;
    }
    quietPasses = 0;
    if (!active) {
        active = true;
        total = delta;
        sinceReport = 0;
        reportAt = nowNs;
        note(CrumbPhase::Start, delta);
        return;
    }
    total += delta;
    sinceReport += delta;
    const std::int64_t age = nowNs - reportAt;
    // The Start amount is not in sinceReport: rises of 5, 3 and 2 give Start 5, Ongoing 5 once the
    // interval has passed, and End 10. A negative age reports at once.
    if (age < 0 || age > kReportEveryNs) {
        note(CrumbPhase::Ongoing, sinceReport);
        sinceReport = 0;
        reportAt = nowNs;
    }
}

std::array<EpisodeTracker, kEpisodeCount> makeEpisodeTrackers() {
    std::array<EpisodeTracker, kEpisodeCount> t{};
    auto set = [&](EpisodeIndex i, CrumbKind kind, bool bridgeAware, bool reportsWhileDown) {
        t[i].kind = kind;
        t[i].bridgeAware = bridgeAware;
        t[i].reportsWhileDown = reportsWhileDown;
    };
    set(kEpisodeStemDrop, CrumbKind::StemDrop, true, true);
    set(kEpisodeSendDrop, CrumbKind::SendDrop, true, false);
    set(kEpisodeReceiveMixSkip, CrumbKind::ReceiveMixSkip, false, false);
    set(kEpisodeBridgeResync, CrumbKind::BridgeResync, false, false);
    set(kEpisodeMonitorOverflow, CrumbKind::MonitorOverflow, false, false);
    set(kEpisodeBadFrame, CrumbKind::BadFrame, false, false);
    return t;
}

}  // namespace ravelto::diagnostics
