#pragma once

// One instance's connection as the bridge reactor serves it: the replay
// after a redial (resumable by cursor when the socket fills), the drain of
// the two lanes in order-stamp order, the partial-send state and the 3 s
// stall deadline, and the reads that feed the instance's receive callback.
// Touched only by the reactor thread, except the shared state it points to.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "bridge/ReplayReport.h"
#include "bridge/SocketClient.h"
#include "bridge/StemReplayHistory.h"

namespace ravelto::bridge {

class ReactorConnection {
public:
    // A connection that stops taking bytes for this long is dropped with
    // "write-stalled-3s": thirty 100 ms waits without progress.
    static constexpr std::int64_t kStallLimitMs = 3'000;

    explicit ReactorConnection(std::shared_ptr<SocketClient::Shared> state);

    SocketClient::Shared& state() { return *shared_; }
    const std::shared_ptr<SocketClient::Shared>& sharedState() const { return shared_; }
    int descriptor() const { return fd_; }

    // How long a replay waits for the companion's answer to the hello
    // before the audio goes on without it. The hello goes out within 2 s of
    // a dial (the first one after a load waits that long for the saved
    // state); the lane holds 24 s, so the wait loses nothing.
    static constexpr std::int64_t kAnswerWaitMs = 5'000;

    // Reactor thread, once, before anything is sent: takes the history,
    // restarts a frame the last connection left half sent and, when the
    // dial left a replay pending, holds the stem frames back until the
    // companion answers the hello on this connection (or reports the
    // history as too old).
    void begin();

    struct Pass {
        bool active = false;   // sent or discarded something
        bool blocked = false;  // the socket did not take everything offered
    };
    // One pacing tick: while the answer is awaited, control frames only;
    // then the replay (when the companion said stemSeq), then the lanes.
    // `nowMs` on the steady clock.
    Pass send(std::int64_t nowMs);
    // Waiting frames this connection should get to on its next tick.
    bool hasWork() const;
    // The socket could not take more; the reactor waits for it to be writable.
    bool writeBlocked() const { return blocked_; }
    void writable() { blocked_ = false; }
    // The event loop reports writability for this connection (reactor's own).
    bool watchingWrite = false;
    // Milliseconds until the stall deadline, or -1 when not stalled.
    std::int64_t stallRemainingMs(std::int64_t nowMs) const;
    // Drops the connection with "write-stalled-3s" once past the deadline.
    bool checkStall(std::int64_t nowMs);

    // One read of up to `capacity` bytes into `buffer`, handed to the
    // receive callback unless the instance has asked to be let go. False
    // when the connection dropped. `active` tells whether bytes came.
    bool receive(std::uint8_t* buffer, std::size_t capacity, bool errorOnly, bool& active);

    // The connection is gone (drop or removal): a replay under way is
    // reported as failed.
    void end();
    bool dropped() const { return !shared_->connected.load(std::memory_order_acquire); }

private:
    // True once the answer is in (or the wait is over): the replay has
    // started or was skipped.
    bool answered(std::int64_t nowMs);
    Pass sendReplay(std::int64_t nowMs);
    Pass sendLanes(std::int64_t nowMs, bool stems = true);
    void noteProgress(std::size_t offered, long taken, std::int64_t nowMs, Pass& pass);
    void finishReplay();

    std::shared_ptr<SocketClient::Shared> shared_;
    int fd_ = -1;

    std::uint32_t generation_ = 0;
    bool awaitingAnswer_ = false;
    std::int64_t awaitSinceMs_ = -1;
    bool replaying_ = false;
    StemReplayHistory::Cursor replayCursor_;
    std::size_t replayPartial_ = 0;  // bytes of the cursor's entry already sent
    ReplayReport report_;

    bool blocked_ = false;
    std::int64_t stallSinceMs_ = -1;
    std::int64_t nextPopulateRestMs_ = 0;
};

}  // namespace ravelto::bridge
