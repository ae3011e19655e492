#pragma once

// One plug-in instance's end of the bridge to the companion application.
//
// Producers queue frames from any thread (control frames under a small lock,
// stem frames wait-free from the audio thread); the process-wide bridge
// reactor ("Ravelto-Socket", one thread for every instance) sends them in
// queue order, reads what the companion sends and hands it to the receive
// callback. Letting go of a connection is acknowledged by the reactor; if it
// ever is not in time (the reactor stuck inside a receive callback), the
// reactor keeps alive, through its own shared ownership, everything it can
// still touch, including the receive callback and whatever that callable
// owns.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "bridge/BridgeSendQueue.h"
#include "bridge/BridgeSocket.h"
#include "bridge/ReplayReport.h"
#include "bridge/StemReplayHistory.h"

namespace ravelto::bridge {

class BridgeReactor;

class SocketClient {
public:
    // Receives each chunk read from the socket (at most 65,536 bytes), on the
    // reactor thread, one call at a time. It must never block: every
    // instance's connection waits behind it. Whatever it touches must be
    // owned by the callable (shared ownership): a reactor stuck in a call
    // may still be inside it after the client is gone.
    using ReceiveCallback = std::function<void(const std::uint8_t* data, std::size_t length)>;

    enum DropReason : std::uint8_t {
        kDropNone = 0,
        kDropWriteError = 1,
        kDropWriteStalled = 2,
        kDropPeerClosed = 3,
        kDropReadError = 4,
    };
    // "write-error", "write-stalled-3s", "peer-closed", "read-error", else "none".
    static const char* dropReasonName(int reason);

    // Replay plan recorded at each dial: the entries the history holds for
    // the new connection (0: none), or this when they are too old to send.
    static constexpr std::int32_t kReplayTooOld = -2;

    // Milliseconds on a monotonic clock: how the replay history's age is
    // measured (monotonicMs unless a test supplies its own clock).
    using MonotonicClock = std::int64_t (*)();

    // State the reactor shares with the client; lives as long as the client
    // or the reactor's hold on the connection, whichever is longer.
    struct Shared {
        BridgeSocket socket;
        std::atomic<bool> connected{false};
        std::atomic<std::uint8_t> dropReason{kDropNone};
        std::atomic<std::uint32_t> generation{0};
        BridgeSendQueue queue;
        std::atomic<std::uint64_t> dropStale{0};
        StemReplayHistory history;
        // Set by a dial whose history holds frames: the reactor replays
        // them once the companion answers the hello on that connection.
        std::atomic<bool> replayPending{false};
        // The companion's last answer to a hello: the connection's
        // generation times 4, plus 2 when it said stemSeq, else 1 (0: none).
        std::atomic<std::uint64_t> replayAnswer{0};
        PublishedReplayReport replayReport;
        ReceiveCallback receiveCallback;
        std::atomic<MonotonicClock> clock{&monotonicMs};
        // The reactor serves this connection (set by the dial, cleared by the
        // reactor when it lets go: after a drop or when asked to).
        std::atomic<bool> attached{false};
        // The instance asked to be let go: no new receive callback starts.
        std::atomic<bool> removeRequested{false};

        std::int64_t nowMs() const { return clock.load(std::memory_order_relaxed)(); }
        // Reactor side: records `reason` and clears `connected`, once.
        void dropConnection(DropReason reason);
    };

    SocketClient();
    ~SocketClient();
    SocketClient(const SocketClient&) = delete;
    SocketClient& operator=(const SocketClient&) = delete;

    // Installed once, before the first connect (the processor constructor).
    void setReceiveCallback(ReceiveCallback callback);
    // Replaces the clock the replay history's age is measured on, so tests
    // can step over the 300 s limits without waiting for them.
    void setMonotonicClock(MonotonicClock clock) { shared_->clock.store(clock, std::memory_order_relaxed); }

    // Message thread. Dials host:port (loopback only) and hands the
    // connection to the reactor.
    // On a failed dial errno (also lastDialErrno()) tells why.
    bool connect(const std::string& host, int port);
    // Closes the connection and waits up to 2 s for the reactor to let go of
    // it; true when it has.
    bool disconnect();
    // Destructor path: waits up to `boundMs` more (once per stuck reactor,
    // however many instances go), then lets the connection go.
    void stopForTeardown(int boundMs);

    // Any thread: queues one frame in the control lane.
    bool sendControl(const void* data, std::size_t length);
    // Waits, at most `boundMs`, until the control frames queued so far have
    // been handed to the socket (or the connection is gone). True when none
    // is left. For teardown, which must not close the bridge on a last word.
    bool flushControl(int boundMs);
    // Audio thread: queues one AUS frame in the stem lane. Wait-free: no
    // lock, no allocation, no system call.
    bool pushStem(const void* data, std::size_t length);
    // Audio thread: a stem frame too long to send was never built; counted
    // as the lane counts a frame over its limit (dropFull and dropStem).
    void countOversizedStem() noexcept {
        dropFullCount_.fetch_add(1, std::memory_order_relaxed);
        dropStemCount_.fetch_add(1, std::memory_order_relaxed);
    }
    // Preparing thread: "sized" or "kept (holding audio)".
    const char* resizeStemLane(double sampleRate);

    bool isConnected() const { return shared_->connected.load(std::memory_order_acquire); }
    int dropReason() const { return shared_->dropReason.load(std::memory_order_acquire); }
    bool hasConnectedOnce() const { return connectedOnce_.load(std::memory_order_relaxed); }
    // Audio thread: whether stem frames are captured into the lane. Not
    // before the first connection (nobody may ever listen); from then on
    // through every drop as well, so that the redial sends, in order and
    // with their own sequence numbers and positions, the frames of the gap.
    // The lane bounds it: a full lane refuses and counts (dropFull,
    // dropStem).
    bool takesStems() const noexcept { return connectedOnce_.load(std::memory_order_relaxed); }
    // Message thread, every tick: while the connection is down (after the
    // first), faults in the lane's pages ahead of the audio piling up there,
    // as the reactor does while it serves the connection, so that the audio
    // thread's first write to a page does not fault.
    void faultInStemLaneWhileDown();
    // Control frames plus stem records waiting.
    std::size_t queuedCount() const { return shared_->queue.queuedCount(); }
    std::uint64_t stemRecordCount() const { return shared_->queue.stemRecordCount(); }
    std::uint64_t stemLaneCapacity() const { return shared_->queue.stemCapacity(); }
    std::uint64_t stemContention() const { return shared_->queue.stemContention(); }

    std::uint64_t dropFull() const { return dropFullCount_.load(std::memory_order_relaxed); }
    std::uint64_t dropDisc() const { return dropDiscCount_.load(std::memory_order_relaxed); }
    std::uint64_t dropOverlap() const { return dropOverlapCount_.load(std::memory_order_relaxed); }
    std::uint64_t dropSend() const { return dropSendCount_.load(std::memory_order_relaxed); }
    std::uint64_t dropStem() const { return dropStemCount_.load(std::memory_order_relaxed); }
    std::uint64_t dropStale() const { return shared_->dropStale.load(std::memory_order_relaxed); }

    // Any thread: the companion answered a hello on the current connection,
    // saying whether it discards the stem frames it already holds (stemSeq).
    // A redial's replay waits for this answer and goes out only when the
    // companion of that very connection said so: an answer taken before the
    // redial, perhaps from a companion since replaced, counts for nothing,
    // and a drop too soon for the old connection's answer to have been
    // heard still gets its replay.
    void setReplayEnabled(bool enabled);
    // The last answer, whichever connection gave it.
    bool replayEnabled() const { return replayEnabledFlag_.load(std::memory_order_relaxed); }
    // The replay report of the last redial (seqlock read, `attempts` tries).
    bool readReplayReport(ReplayReport& report, std::uint32_t& sequence, int attempts = 16) const {
        return shared_->replayReport.read(report, sequence, attempts);
    }
    const PublishedReplayReport& replayReports() const { return shared_->replayReport; }
    std::int32_t lastReplayPlan() const { return replayPlan_; }
    std::uint64_t lastReplayBytes() const { return replayBytes_; }

    bool dialRefused() const { return dialRefusedFlag_; }
    int lastDialErrno() const { return dialErrno_; }
    double sampleRate() const { return rate_.load(std::memory_order_relaxed); }
    const std::string& lastHost() const { return host_; }
    int lastPort() const { return port_; }
    // The reactor still serves this instance's connection.
    bool reactorServing() const { return shared_->attached.load(std::memory_order_acquire); }
    // Lets tests watch when the shared state is finally freed.
    std::weak_ptr<const Shared> sharedState() const { return shared_; }

private:
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<BridgeReactor> reactor_;  // from the first dial until destruction
    bool detachTimedOut_ = false;
    bool dialRefusedFlag_ = false;
    bool teardownWaited_ = false;
    bool letGo_ = false;
    std::atomic<bool> connectedOnce_{false};
    std::atomic<std::uint64_t> dropFullCount_{0};
    std::atomic<std::uint64_t> dropDiscCount_{0};
    std::atomic<std::uint64_t> dropOverlapCount_{0};
    std::atomic<std::uint64_t> dropSendCount_{0};
    std::atomic<std::uint64_t> dropStemCount_{0};
    std::atomic<double> rate_{48000.0};
    std::atomic<bool> replayEnabledFlag_{false};
    std::int32_t replayPlan_ = 0;
    std::uint64_t replayBytes_ = 0;
    int dialErrno_ = 0;
    std::string host_;
    int port_ = 0;
};

}  // namespace ravelto::bridge
