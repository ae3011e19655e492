#pragma once

// The process-wide transport snapshot in GlobalPluginState is written by the
// audio thread of whichever instance sees recording rise (the last writer
// wins) and read by the tick. Its plain fields are accessed only through
// these helpers, as atomic words, so the two sides never race.

#include <cstdint>

#include "GlobalPluginState.h"
#include "PlayheadInfo.h"

namespace ravelto {

struct TransportSnapshot {
    double timeInSeconds = 0.0;
    double ppqPosition = 0.0;
    double bpm = 120.0;
    std::int32_t timeSigNumerator = 4;
    std::int32_t timeSigDenominator = 4;
    std::int64_t timeInSamples = 0;
    std::int32_t transportSeq = 0;
    bool captured = false;
};

// Audio thread: copies every valid item of `info` (which has a position)
// into the snapshot, then sets transportCaptured and bumps transportSeq.
void writeTransportSnapshot(GlobalPluginState& state, const PlayheadInfo& info) noexcept;

// Any thread.
TransportSnapshot readTransportSnapshot(GlobalPluginState& state) noexcept;

}  // namespace ravelto
