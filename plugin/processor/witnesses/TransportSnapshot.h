#pragma once

// The process-wide transport capture in GlobalPluginState is written by the
// audio thread of the instance elected at the rise of recording (see
// GlobalRecordingEdge.h; a write that overlaps another is refused, never
// waited for) and read by the tick, which keeps only a validated reading.
// Both go through these helpers.

#include <cstdint>

#include "processor/GlobalPluginState.h"
#include "processor/TransportCapture.h"
#include "processor/witnesses/PlayheadInfo.h"

namespace ravelto::witnesses {

struct TransportSnapshot : processor::TransportCapture {
    bool captured = false;   // GlobalPluginState::transportCaptured as read
    bool consistent = true;  // false: every read overlapped a write; the values may be mixed
};

// Audio thread: copies every valid item of `info` (which has a position)
// over the current capture, counts it in transportSeq, publishes it, then
// sets transportCaptured. Never waits: false, with nothing written, when
// another instance's capture was being written at that moment.
bool writeTransportSnapshot(processor::SharedTakeState& state, const PlayheadInfo& info) noexcept;

// Any thread; never waits.
TransportSnapshot readTransportSnapshot(const processor::SharedTakeState& state) noexcept;

}  // namespace ravelto::witnesses
