/*
 * Turns the shared recording flag into a one-time rise per instance and captures the playhead on
 * that block.
 */
#include "processor/witnesses/GlobalRecordingEdge.h"

#include "processor/witnesses/TransportSnapshot.h"

namespace ravelto {

bool GlobalRecordingEdge::onBlock(PlayheadSource& playhead, SharedTakeState& state) noexcept {
    const bool now = state.recording.load(std::memory_order_acquire);
    // The exchange stores the new value on every block, so a fall re-arms the detector and a
    // lasting recording gives one rise.
    const bool before = seenRecording.exchange(now, std::memory_order_relaxed);
    if (!now || before)
        return false;

    riseCounter.store(0, std::memory_order_relaxed);
    const PlayheadInfo atRise = playhead.ask();
    if (atRise.hasSampleTime())
        risePosition.store(atRise.timeInSamples, std::memory_order_relaxed);

    const PlayheadInfo snapshot = playhead.ask();
    if (snapshot.hasPosition) {
        writeTransportSnapshot(state, snapshot);
        transportLogPending.store(true, std::memory_order_release);
    }
    return true;
}

}  // namespace ravelto
