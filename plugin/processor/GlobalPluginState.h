#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "processor/TransportCapture.h"
#include "realtime/SeqlockCell.h"

namespace ravelto::processor {

class RaveltoProcessor;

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
    ravelto::SharedSeqlockCell<ravelto::processor::TransportCapture> transport;
    std::atomic<bool> transportWriterClaimed{false};

    std::atomic<std::uint64_t> inputRepeatBlocks{0};
    std::atomic<std::uint64_t> inputLapStaleBlocks{0};
    std::atomic<std::uint64_t> inputNearEdgeSilentBlocks{0};
    std::atomic<std::uint64_t> sendBlocks{0};
    std::atomic<std::int64_t> firstRepeatAt{kUnsetPosition};
    std::atomic<std::int64_t> firstLapStaleAt{kUnsetPosition};
    std::atomic<std::int64_t> firstNearEdgeAt{kUnsetPosition};
};

// The instances of the host process and what they share on the message
// thread only, all of it under `mutex` (never taken on the audio thread): the
// session code, the live instances and the receive slots. An instance hands
// the session code to the others through a call each applies to itself.
struct InstanceRegistry {
    std::mutex mutex;
    std::string sessionCode;
    std::set<RaveltoProcessor*> instances;
    std::atomic<std::int32_t> nextReceiveSlot{1};
    std::map<std::int32_t, RaveltoProcessor*> receiveSlots;

    // The operations below expect `mutex` to be held by the caller.

    // Hands out the next slot number; numbers only grow, so a released slot
    // is never reused within the process.
    std::int32_t claimReceiveSlotLocked(RaveltoProcessor* instance);
    // Frees `slot` only if it still belongs to `instance`.
    void releaseReceiveSlotLocked(std::int32_t slot, RaveltoProcessor* instance);
};

// Both, as one process-wide object. Code that needs only one side takes that
// side (the witnesses take the SharedTakeState).
struct GlobalPluginState : SharedTakeState, InstanceRegistry {
    // Removes a dying instance (registry mutex held) and its slot. A take it
    // speaks for was handed on or ended before (TakeWatch::releaseForTeardown).
    void unregisterLocked(RaveltoProcessor* instance, std::int32_t receiveSlot);
};

GlobalPluginState& getGlobalPluginState();

}  // namespace ravelto::processor
