/*
 * Records play and stop changes as crumbs, at a limited rate, with the number of toggles since the
 * last crumb. The first block only sets the baseline.
 */
#include "processor/witnesses/TransportCrumbs.h"

namespace ravelto::witnesses {

void TransportCrumbs::onBlock(bool playing, std::int64_t samplePos, std::int64_t nowNs,
                              diagnostics::BreadcrumbRing<512>& crumbs) noexcept {
    const std::int32_t state = playing ? 1 : 0;
    if (lastPlayingState == -1) {
        lastPlayingState = state;
        lastReportedPlayingState = state;
        return;
    }
    if (state != lastPlayingState) {
        ++playingToggles;
        lastPlayingState = state;
    }
    if (state == lastReportedPlayingState)
        return;
    const bool due =
        lastTransportCrumbNs == 0 || nowNs < lastTransportCrumbNs || nowNs - lastTransportCrumbNs >= kMinIntervalNs;
    if (!due)
        return;
    crumbs.record(playing ? diagnostics::CrumbKind::TransportPlay : diagnostics::CrumbKind::TransportStop,
                  diagnostics::CrumbThread::Audio, samplePos, std::int64_t(playingToggles));
    // Reset only after a crumb: a quick stop and play inside the interval records nothing but
    // leaves 2, so the next stop reports 3.
    playingToggles = 0;
    lastReportedPlayingState = state;
    lastTransportCrumbNs = nowNs;
}

}  // namespace ravelto::witnesses
