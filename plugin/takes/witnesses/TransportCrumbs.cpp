/*
 * Counts play/stop flips block by block and writes a crumb once the state differs from the last
 * reported one and the interval has passed. A change held back is written by a later block if it
 * still stands.
 */
#include "takes/witnesses/TransportCrumbs.h"

namespace ravelto::witnesses {

void TransportCrumbs::onBlock(bool playing, std::int64_t samplePos, std::int64_t nowNs,
                              diagnostics::BreadcrumbRing<512>& crumbs) noexcept {
    const std::int32_t state = playing ? 1 : 0;
    if (lastPlayingState_ == -1) {
        lastPlayingState_ = state;
        lastReportedPlayingState_ = state;
        return;
    }
    if (state != lastPlayingState_) {
        ++playingToggles_;
        lastPlayingState_ = state;
    }
    // A flip and its return inside the interval leave two toggles pending for the next crumb.
    if (state == lastReportedPlayingState_)
        return;
    // A clock that steps back counts as due, or crumbs would stop until it caught up.
    const bool due =
        lastTransportCrumbNs_ == 0 || nowNs < lastTransportCrumbNs_ || nowNs - lastTransportCrumbNs_ >= kMinIntervalNs;
    if (!due)
        return;
    crumbs.record(playing ? diagnostics::CrumbKind::TransportPlay : diagnostics::CrumbKind::TransportStop,
                  diagnostics::CrumbThread::Audio, samplePos, std::int64_t(playingToggles_));
    playingToggles_ = 0;
    lastReportedPlayingState_ = state;
    lastTransportCrumbNs_ = nowNs;
}

}  // namespace ravelto::witnesses
