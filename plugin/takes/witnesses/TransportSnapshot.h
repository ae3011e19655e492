#pragma once

// The process-wide transport capture in SharedTakeState is written by the
// audio thread of the instance elected at the rise of recording (see
// GlobalRecordingEdge.h; a write that overlaps another is refused, never
// waited for) and read by the tick, which keeps only a validated reading.
// Both go through these helpers.
//
// Order: the writer publishes the values, then sets transportCaptured,
// then counts the capture in transportSeq; the reader takes the count
// first, then the flag, then the values. A reader that finds no capture
// has therefore read a count that the capture still has to move, so a
// take whose anchor waits for the capture always sees it arrive.

#include <cstdint>

#include "takes/SharedTakeState.h"
#include "takes/TransportCapture.h"
#include "takes/witnesses/PlayheadInfo.h"

namespace ravelto::witnesses {

struct TransportSnapshot : ravelto::takes::TransportCapture {
    std::int32_t transportSeq = 0;  // SharedTakeState::transportSeq as read, before the flag
    bool captured = false;          // SharedTakeState::transportCaptured as read
    bool consistent = true;         // false: every read overlapped a write; the values may be mixed
};

// Where a test may hold the writer between its stores.
enum class CaptureStage { ValuesPublished, CaptureFlagSet };
using CapturePause = void (*)(CaptureStage stage, void* context);

// Audio thread: copies every valid item of `info` (which has a position)
// over the current capture, publishes it, sets transportCaptured, then
// counts it in transportSeq. Never waits: false, with nothing written, when
// another instance's capture was being written at that moment. `pause`
// (tests only) is called after each of the first two steps.
bool writeTransportSnapshot(ravelto::takes::SharedTakeState& state, const PlayheadInfo& info,
                            CapturePause pause = nullptr, void* context = nullptr) noexcept;

// Any thread; never waits.
TransportSnapshot readTransportSnapshot(const ravelto::takes::SharedTakeState& state) noexcept;

}  // namespace ravelto::witnesses
