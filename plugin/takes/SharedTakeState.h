#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

#include "realtime/SeqlockCell.h"
#include "takes/TransportCapture.h"

namespace ravelto::takes {

// What every instance of the host process knows about takes: the take being
// recorded and its owner, the transport snapshot at the rise of recording,
// and the input-witness totals. Atomics and seqlock cells only, so any
// thread (the audio threads included) may use it without waiting.
struct SharedTakeState {
    static constexpr std::int64_t kUnsetPosition = std::numeric_limits<std::int64_t>::min();

    std::atomic<bool> recording{false};
    std::atomic<bool> takeTruthSaid{false};
    // The instance that speaks the take's edges (its identity only: never
    // dereferenced through here).
    std::atomic<const void*> recordingOwner{nullptr};

    // Set after each capture is published into `transport`; a flag of its
    // own because the record detector clears it from the message thread,
    // which must never hold the cell and so refuse an audio-thread capture.
    std::atomic<bool> transportCaptured{false};
    // Captures published so far, counted after `transportCaptured` is set:
    // a start edge that reads the count first and then finds no capture is
    // sure to see the count move when the capture lands (see
    // TransportSnapshot.h).
    std::atomic<std::int32_t> transportSeq{0};
    // The take's anchor: written by the audio thread of the one instance
    // elected at each rise of `recording` (the first to see the rise with a
    // position claims `transportWriterClaimed`), read whole and validated by
    // the tick. See TransportSnapshot.h and GlobalRecordingEdge.h.
    ravelto::SharedSeqlockCell<TransportCapture> transport;
    std::atomic<bool> transportWriterClaimed{false};

    std::atomic<std::uint64_t> inputRepeatBlocks{0};
    std::atomic<std::uint64_t> inputLapStaleBlocks{0};
    std::atomic<std::uint64_t> inputNearEdgeSilentBlocks{0};
    std::atomic<std::uint64_t> sendBlocks{0};
    std::atomic<std::int64_t> firstRepeatAt{kUnsetPosition};
    std::atomic<std::int64_t> firstLapStaleAt{kUnsetPosition};
    std::atomic<std::int64_t> firstNearEdgeAt{kUnsetPosition};
};

// The one of the process.
SharedTakeState& sharedTakeState();

}  // namespace ravelto::takes
