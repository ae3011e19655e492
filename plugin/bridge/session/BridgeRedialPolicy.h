#pragma once

#include <cstdint>
#include <string_view>

namespace ravelto::bridge {

// When to dial the companion bridge, counted in processor ticks (30 ticks are
// about a second). A drop after a short connection waits, so a companion that
// accepts and closes at once is not hammered; a drop after a long one is
// redialled on the next tick. Failed dials back off from 2 s to 30 s, except
// while a take is open, or while stem frames wait in the lane and none has
// been lost yet (for the first 28 s): then the instance keeps trying every
// 2 s so the companion misses as little as possible. Once an instance has
// been connected its audio goes on into the lane through a drop, so frames
// wait there from the first block after it until the lane (24 s) is full
// and refuses one: as long as a redial can still deliver the whole gap.
//
// Message thread only: onTick() once per tick, afterDialAttempt() after each
// dial the tick made.
struct BridgeRedialPolicy {
    static constexpr std::int32_t kFirstBackoffTicks = 60;
    static constexpr std::int32_t kMaxBackoffTicks = 900;
    // Below this much uptime a drop waits the first back-off before redialling.
    static constexpr std::int32_t kShortConnectionTicks = 60;
    // Stem frames waiting in the lane keep fast redial this long after a drop.
    static constexpr std::int32_t kStemsWaitingFastTicks = 840;
    static constexpr std::int32_t kTickCountLimit = 1'073'741'823;
    // The socket client's drop reason for a writer that stalled 3 s.
    static constexpr int kDropReasonWriteStalled = 2;

    struct TickInputs {
        bool connected = false;
        int dropReason = 0;         // the socket client's drop reason number
        bool takeOpen = false;      // see takeIsOpen()
        bool stemsWaiting = false;  // see stemsWaitingUnharmed()
    };

    struct TickResult {
        bool dialDue = false;
        // The connection was found down for the first time this tick: log the
        // drop with uptimeAtDrop (ticks connected) and interval (ticks until
        // the redial).
        bool newDrop = false;
        std::int32_t uptimeAtDrop = 0;
        std::int32_t interval = 0;
    };

    TickResult onTick(const TickInputs& inputs);

    // Back-off after a dial, whatever its outcome (a successful one is reset
    // by the next connected tick). Returns the new interval in ticks, which
    // the dial's log line reports as the next retry.
    std::int32_t afterDialAttempt();

    std::int32_t ticksSinceAttempt = 0;
    std::int32_t interval = 0;
    std::int32_t backoff = 0;
    std::int32_t ticksDown = 0;
    std::int32_t ticksUp = 0;
    std::int32_t uptimeAtDrop = 0;
    bool wasUp = false;
    bool everUp = false;
    bool fastRedial = false;
    bool justDropped = false;
};

// A take is open when one is being recorded anywhere in the process, or this
// instance asserted the take that is current.
inline bool takeIsOpen(bool recordingAnywhere, std::string_view assertedTakeId, std::string_view currentTakeId) {
    return recordingAnywhere || (!assertedTakeId.empty() && assertedTakeId == currentTakeId);
}

// Stem frames are waiting and none was lost since the bridge was last up
// (dropStem unchanged from the mark taken while connected): redialling fast
// can still deliver an unbroken stem. Through a drop this holds until the
// audio piling up in the lane overflows it.
inline bool stemsWaitingUnharmed(std::uint64_t stemRecords, std::uint64_t dropStem, std::uint64_t stemDropMark) {
    return stemRecords > 0 && dropStem == stemDropMark;
}

}  // namespace ravelto::bridge
