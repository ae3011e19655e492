#pragma once

// Step two of the playhead witnesses: notices when the process-wide
// recording flag rises and, on that block, records where the host was and
// writes the shared transport snapshot. Every instance that sees the rise
// writes it; the last writer wins.

#include <atomic>
#include <cstdint>

#include "processor/GlobalPluginState.h"
#include "processor/witnesses/PlayheadInfo.h"

namespace ravelto {

class GlobalRecordingEdge {
public:
    // Audio thread, every block after the playhead observation. The
    // playhead is asked afresh (twice) only on a rise. Returns true on a rise.
    bool onBlock(PlayheadSource& playhead, SharedTakeState& state) noexcept;

    // Any thread: the global flag as this instance last saw it.
    bool seenGlobalRecording() const noexcept { return seenRecording.load(std::memory_order_relaxed); }
    // The tick: true once after each snapshot this instance wrote.
    bool takeTransportLogPending() noexcept { return transportLogPending.exchange(false, std::memory_order_acq_rel); }
    // Sample time at the last rise (0 until one had a sample time).
    std::int64_t recordRisePosition() const noexcept { return risePosition.load(std::memory_order_relaxed); }
    // Cleared at each rise; the tick counts it up.
    std::atomic<std::int32_t>& recordRiseCounter() noexcept { return riseCounter; }

private:
    std::atomic<bool> seenRecording{false};
    std::atomic<bool> transportLogPending{false};
    std::atomic<std::int64_t> risePosition{0};
    std::atomic<std::int32_t> riseCounter{0};
};

}  // namespace ravelto
