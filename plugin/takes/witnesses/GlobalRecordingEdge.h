#pragma once

// Step two of the playhead witnesses: notices when the process-wide
// recording flag rises and, on that block, records where the host was. The
// shared transport snapshot is the take's anchor, so it must be one reading
// of one host playhead: at each rise one writer is elected (the first audio
// thread that sees the rise with a position), and the others leave it alone.

#include <atomic>
#include <cstdint>

#include "takes/SharedTakeState.h"
#include "takes/witnesses/PlayheadInfo.h"

namespace ravelto::witnesses {

// Message thread: raises the process-wide recording flag; on a rise (the
// flag was down) the capture of the transport is opened for election first.
// Returns whether the flag rose. Only the message thread writes the flag.
bool raiseGlobalRecording(ravelto::takes::SharedTakeState& state) noexcept;

class GlobalRecordingEdge {
public:
    // Audio thread, every block after the playhead observation. The
    // playhead is asked afresh (twice) only on a rise. Returns true on a rise.
    bool onBlock(PlayheadSource& playhead, ravelto::takes::SharedTakeState& state) noexcept;

    // Any thread: the global flag as this instance last saw it.
    bool seenGlobalRecording() const noexcept { return seenRecording_.load(std::memory_order_relaxed); }
    // The tick: true once after each snapshot this instance wrote (it was
    // the elected writer).
    bool takeTransportLogPending() noexcept { return transportLogPending_.exchange(false, std::memory_order_acq_rel); }
    // Sample time at the last rise (0 until one had a sample time).
    std::int64_t recordRisePosition() const noexcept { return risePosition_.load(std::memory_order_relaxed); }
    // Cleared at each rise; the tick counts it up.
    std::atomic<std::int32_t>& recordRiseCounter() noexcept { return riseCounter_; }

private:
    std::atomic<bool> seenRecording_{false};
    std::atomic<bool> transportLogPending_{false};
    std::atomic<std::int64_t> risePosition_{0};
    std::atomic<std::int32_t> riseCounter_{0};
};

}  // namespace ravelto::witnesses
