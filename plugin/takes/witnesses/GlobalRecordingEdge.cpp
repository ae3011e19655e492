/*
 * Detects, block by block, the rise of the shared recording flag and has one instance write the
 * transport snapshot for it. Each instance compares the flag with what it saw last; the first to
 * win the claim with a valid position writes.
 */
#include "takes/witnesses/GlobalRecordingEdge.h"

#include "takes/witnesses/TransportSnapshot.h"

namespace ravelto::witnesses {

bool GlobalRecordingEdge::onBlock(PlayheadSource& playhead, ravelto::takes::SharedTakeState& state) noexcept {
    const bool now = state.recording.load(std::memory_order_acquire);
    const bool before = seenRecording_.exchange(now, std::memory_order_relaxed);
    if (!now || before)
        return false;

    riseCounter_.store(0, std::memory_order_relaxed);
    const PlayheadInfo atRise = playhead.ask();
    if (atRise.hasSampleTime())
        risePosition_.store(atRise.timeInSamples, std::memory_order_relaxed);

    const PlayheadInfo snapshot = playhead.ask();
    if (snapshot.hasPosition && !state.transportWriterClaimed.exchange(true, std::memory_order_acq_rel)) {
        if (writeTransportSnapshot(state, snapshot))
            transportLogPending_.store(true, std::memory_order_release);
        else  // a capture of an earlier start was still being written: let another instance try
            state.transportWriterClaimed.store(false, std::memory_order_release);
    }
    return true;
}

bool raiseGlobalRecording(ravelto::takes::SharedTakeState& state) noexcept {
    if (state.recording.load(std::memory_order_acquire))
        return false;
    // The claim is freed before the flag goes up. In the other order an instance could see the
    // rise, find the previous take's claim still held and skip the snapshot.
    state.transportWriterClaimed.store(false, std::memory_order_release);
    state.recording.store(true, std::memory_order_release);
    return true;
}

}  // namespace ravelto::witnesses
