#include "bridge/SocketClient.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "bridge/BridgeLog.h"
#include "bridge/LaneSizing.h"
#include "bridge/WireFormat.h"
#include "bridge/reactor/BridgeReactor.h"
#include "bridge/reactor/PopulatePages.h"

namespace ravelto::bridge {
namespace {

constexpr int kConnectTimeoutMs = 2000;
constexpr int kDetachWaitMs = 2000;
constexpr int kTeardownSliceMs = 2000;

bool isLoopbackHost(const std::string& host) { return host == "127.0.0.1" || host == "::1"; }

}  // namespace

const char* SocketClient::dropReasonName(int reason) {
    switch (reason) {
        case kDropWriteError:
            return "write-error";
        case kDropWriteStalled:
            return "write-stalled-3s";
        case kDropPeerClosed:
            return "peer-closed";
        case kDropReadError:
            return "read-error";
        default:
            return "none";
    }
}

void SocketClient::Shared::dropConnection(DropReason reason) {
    if (!connected.load(std::memory_order_acquire))
        return;
    // The reason is in place before anyone can see the connection gone.
    dropReason.store(reason, std::memory_order_release);
    connected.store(false, std::memory_order_release);
}

SocketClient::SocketClient() : shared_(std::make_shared<Shared>()) {}

SocketClient::~SocketClient() {
    stopForTeardown(10'000);
    // A let-go connection keeps the shared state alive through the reactor's
    // own reference until the reactor lets go of it. The last instance's
    // release stops the reactor thread and joins it.
    BridgeReactor::release(std::move(reactor_));
    shared_.reset();
}

void SocketClient::setReceiveCallback(ReceiveCallback callback) { shared_->receiveCallback = std::move(callback); }

bool SocketClient::connect(const std::string& dialHost, int dialPort) {
    if (!isLoopbackHost(dialHost)) {
        bridgeLog("BRIDGE-DIAL refused: not a loopback host (2X.2 — the plugin talks only to localhost)");
        dialErrno_ = EADDRNOTAVAIL;
        errno = dialErrno_;
        return false;
    }
    dialRefusedFlag_ = false;
    if (!disconnect()) {
        bridgeLog(
            "BRIDGE-DIAL refused: the previous writer thread has not exited yet — nothing it "
            "uses is touched; retrying next tick (fix/writer-join-timeout)");
        dialRefusedFlag_ = true;
        dialErrno_ = EBUSY;
        errno = dialErrno_;
        return false;
    }
    // Frames queued from now on belong to the new connection.
    shared_->generation.fetch_add(1, std::memory_order_acq_rel);

    // The reactor does not hold the connection now, so the history is ours
    // to resize and inspect. Whatever it holds may have been swallowed by
    // the old connection; it goes out again once the new connection's
    // companion says it discards duplicates.
    StemReplayHistory& history = shared_->history;
    history.resize(replayHistoryCapacityFor(rate_.load(std::memory_order_relaxed)));
    shared_->replayPending.store(!history.empty(), std::memory_order_relaxed);
    if (!history.empty() && shared_->nowMs() - history.lastStoreMs >= StemReplayHistory::kTooOldMs)
        replayPlan_ = kReplayTooOld;
    else
        replayPlan_ = history.entryCount();
    replayBytes_ = history.bytesHeld();
    host_ = dialHost;
    port_ = dialPort;

    if (!shared_->socket.connect(dialHost, dialPort, kConnectTimeoutMs)) {
        dialErrno_ = errno;
        errno = dialErrno_;
        return false;
    }
    dialErrno_ = 0;
    shared_->dropReason.store(kDropNone, std::memory_order_relaxed);
    shared_->connected.store(true, std::memory_order_release);
    connectedOnce_.store(true, std::memory_order_relaxed);

    if (!reactor_)
        reactor_ = BridgeReactor::acquire();
    if (reactor_) {
        shared_->removeRequested.store(false, std::memory_order_relaxed);
        shared_->attached.store(true, std::memory_order_release);
        reactor_->add(shared_);
    }
    // Without a reactor (no thread could be started) the connection stays
    // open with nobody sending.
    errno = 0;
    return true;
}

bool SocketClient::disconnect() {
    shared_->connected.exchange(false, std::memory_order_acq_rel);
    shared_->socket.shutdownBoth();  // the companion sees the end at once
    if (reactorServing()) {
        reactor_->remove(shared_);
        if (!detachTimedOut_)
            reactor_->waitDetached(*shared_, kDetachWaitMs);
        if (reactorServing()) {
            if (!detachTimedOut_)
                bridgeLog(
                    "BRIDGE-WRITER did not exit within 2 s of disconnect — NOT killed; its "
                    "socket and replay history are left untouched until it does "
                    "(fix/writer-join-timeout)");
            detachTimedOut_ = true;
            return false;
        }
    }
    if (detachTimedOut_) {
        bridgeLog("BRIDGE-WRITER has exited — teardown resumes");
        detachTimedOut_ = false;
    }
    shared_->socket.close();
    return true;
}

void SocketClient::stopForTeardown(int boundMs) {
    if (disconnect())
        return;
    // Only a reactor stuck inside a receive callback gets here (a companion
    // that stops reading never holds it up). The first instance torn down
    // behind it waits the bound; the others do not wait again.
    if (reactorServing() && !teardownWaited_ && !reactor_->teardownWaitSpent()) {
        for (int waited = 0; waited < boundMs;) {
            const int slice = std::min(kTeardownSliceMs, boundMs - waited);
            if (reactor_->waitDetached(*shared_, slice, true)) {
                disconnect();
                return;
            }
            waited += slice;
            bridgeLogf<200>(
                "BRIDGE-WRITER still running at teardown after %d ms — waiting "
                "(never killed)",
                waited);
        }
        reactor_->markTeardownWaitSpent();
    }
    teardownWaited_ = true;
    if (disconnect())
        return;
    if (letGo_)
        return;
    letGo_ = true;
    if (!reactorServing())
        return;
    // The remove request closed the gate: no new callback starts for this
    // instance. The one in progress only touches what its callable owns,
    // which the reactor keeps alive until it lets go of the connection.
    bridgeLog(
        "!! BRIDGE-WRITER STILL RUNNING after the teardown bound — LET GO, never killed: "
        "it keeps its own socket, queue and replay history until it ends and can no "
        "longer call into this instance; report this log (#1465)");
}

bool SocketClient::sendControl(const void* data, std::size_t length) {
    const bool stemFrame = wire::isAusFrame(data, length);
    if (!isConnected() && !stemFrame) {
        dropDiscCount_.fetch_add(1, std::memory_order_relaxed);
        dropSendCount_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    if (shared_->queue.pushControl(data, length, shared_->generation.load(std::memory_order_acquire)))
        return true;
    dropFullCount_.fetch_add(1, std::memory_order_relaxed);
    dropSendCount_.fetch_add(1, std::memory_order_relaxed);
    return false;
}

bool SocketClient::flushControl(int boundMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(boundMs, 0));
    while (shared_->queue.controlCount() != 0) {
        if (!isConnected() || !reactorServing() || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool SocketClient::pushStem(const void* data, std::size_t length) {
    const bool stemFrame = wire::isAusFrame(data, length);
    if (!stemFrame && !isConnected()) {
        dropDiscCount_.fetch_add(1, std::memory_order_relaxed);
        dropSendCount_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    const auto result = shared_->queue.pushStem(data, length, shared_->generation.load(std::memory_order_relaxed));
    switch (result) {
        case BridgeSendQueue::StemPush::Queued:
            return true;
        case BridgeSendQueue::StemPush::Busy:
            dropOverlapCount_.fetch_add(1, std::memory_order_relaxed);
            break;
        case BridgeSendQueue::StemPush::TooLarge:
        case BridgeSendQueue::StemPush::Full:
            dropFullCount_.fetch_add(1, std::memory_order_relaxed);
            break;
    }
    (stemFrame ? dropStemCount_ : dropSendCount_).fetch_add(1, std::memory_order_relaxed);
    return false;
}

void SocketClient::setReplayEnabled(bool enabled) {
    replayEnabledFlag_.store(enabled, std::memory_order_relaxed);
    const std::uint64_t generation = shared_->generation.load(std::memory_order_acquire);
    shared_->replayAnswer.store(generation * 4 + (enabled ? 2 : 1), std::memory_order_release);
}

void SocketClient::faultInStemLaneWhileDown() {
    if (!hasConnectedOnce() || isConnected())
        return;
    shared_->queue.populateAhead(BridgeSendQueue::kPopulateAheadBytes, &reactor::populatePages);
}

const char* SocketClient::resizeStemLane(double sampleRate) {
    rate_.store(sampleRate, std::memory_order_relaxed);
    return shared_->queue.resizeStemLane(stemLaneCapacityFor(sampleRate)) ? "sized" : "kept (holding audio)";
}

}  // namespace ravelto::bridge
