#include "bridge/reactor/ReactorConnection.h"

#include <cerrno>
#include <thread>

#include "bridge/BridgeLog.h"
#include "bridge/SendPiece.h"
#include "bridge/WireFormat.h"
#include "bridge/reactor/PopulatePages.h"

namespace ravelto::bridge {
namespace {

constexpr std::int64_t kHistoryStaleMs = 300'000;
// Replay entries offered per gathered write (each is at most two pieces).
constexpr std::size_t kReplayBatch = 256;
// The rest of the lane, for audio that piles up behind a lost connection,
// at one slice a second: the whole lane in under three minutes of
// streaming, at a cost too small to see beside the sends.
constexpr std::int64_t kPopulateRestEveryMs = 1'000;

// Sends the drained frames and keeps each sent stem frame for replay.
class LaneSink final : public BridgeSendQueue::BatchSink {
public:
    explicit LaneSink(SocketClient::Shared& state) : shared_(state) {}

    long sendPieces(const SendPiece* pieces, std::size_t count) override {
        return shared_.socket.sendGather(pieces, count);
    }

    void stemSent(const std::uint8_t* frame, std::size_t length) override {
        StemReplayHistory& history = shared_.history;
        if (history.owner != std::this_thread::get_id()) {
            ++history.offThread;
            return;
        }
        wire::StemSequence sequence;
        if (!wire::readStemSequence(frame, length, sequence) || (sequence.word & wire::kSeqPresent) == 0) {
            ++history.notSequenced;
            return;
        }
        if (history.capacityBytes() < length + 4) {
            ++history.tooLarge;
            return;
        }
        // All of it at once, on the first store: it fills within seconds,
        // and page by page each store would take the faults.
        history.faultInOnce(&reactor::populatePages);
        const std::int64_t now = shared_.nowMs();
        if (!history.empty() && now - history.lastStoreMs > kHistoryStaleMs) {
            history.clear();
            ++history.staleResets;
        }
        history.store(frame, length, sequence.wordOffset, sequence.word);
        history.lastStoreMs = now;
        ++history.stored;
    }

private:
    SocketClient::Shared& shared_;
};

}  // namespace

ReactorConnection::ReactorConnection(std::shared_ptr<SocketClient::Shared> state)
    : shared_(std::move(state)), fd_(shared_->socket.descriptor()) {}

void ReactorConnection::begin() {
    StemReplayHistory& history = shared_->history;
    history.owner = std::this_thread::get_id();
    generation_ = shared_->generation.load(std::memory_order_acquire);
    // A frame half sent on the last connection goes out whole on this one.
    shared_->queue.restartPartialFrame();
    if (!shared_->replayPending.exchange(false, std::memory_order_acq_rel))
        return;
    report_ = ReplayReport{};
    report_.generation = generation_;
    const std::int64_t age = shared_->nowMs() - history.lastStoreMs;
    if (!history.empty() && age >= StemReplayHistory::kTooOldMs) {
        // The companion has forgotten that stem; replaying would only confuse it.
        history.clear();
        report_.tooOld = true;
        report_.ageMs = age;
        shared_->replayReport.publish(report_);
        return;
    }
    // The history may hold frames the old connection took but the companion
    // never read. They may go out again only to a companion that discards
    // what it already has, which this connection's answer to the hello
    // tells; until then the stems wait in the lane, behind the replay that
    // must come first to keep them in order.
    awaitingAnswer_ = true;
    awaitSinceMs_ = -1;
}

bool ReactorConnection::answered(std::int64_t nowMs) {
    if (awaitSinceMs_ < 0)
        awaitSinceMs_ = nowMs;
    const std::uint64_t answer = shared_->replayAnswer.load(std::memory_order_acquire);
    const bool given = answer / 4 == generation_;
    if (!given && nowMs - awaitSinceMs_ < kAnswerWaitMs)
        return false;
    // The replay starts on a frame boundary: a hello half sent goes out whole first.
    if (shared_->queue.midFrame())
        return false;
    awaitingAnswer_ = false;
    if (given && answer % 4 == 2) {
        StemReplayHistory& history = shared_->history;
        replaying_ = true;
        replayCursor_ = history.firstEntry();
        replayPartial_ = 0;
        if (history.atEnd(replayCursor_))
            finishReplay();
    } else {
        report_.declined = given;
        report_.unanswered = !given;
        shared_->replayReport.publish(report_);
    }
    return true;
}

void ReactorConnection::finishReplay() {
    replaying_ = false;
    shared_->replayReport.publish(report_);
}

void ReactorConnection::end() {
    if (replaying_ || awaitingAnswer_) {
        awaitingAnswer_ = false;
        report_.failed = true;  // the history stays for the next redial
        finishReplay();
    }
}

bool ReactorConnection::hasWork() const { return awaitingAnswer_ || replaying_ || shared_->queue.queuedCount() != 0; }

std::int64_t ReactorConnection::stallRemainingMs(std::int64_t nowMs) const {
    if (stallSinceMs_ < 0)
        return -1;
    const std::int64_t left = stallSinceMs_ + kStallLimitMs - nowMs;
    return left > 0 ? left : 0;
}

bool ReactorConnection::checkStall(std::int64_t nowMs) {
    if (stallSinceMs_ < 0 || nowMs - stallSinceMs_ < kStallLimitMs)
        return false;
    shared_->dropConnection(SocketClient::kDropWriteStalled);
    return true;
}

void ReactorConnection::noteProgress(std::size_t offered, long taken, std::int64_t nowMs, Pass& pass) {
    if (taken < 0) {
        shared_->dropConnection(SocketClient::kDropWriteError);
        return;
    }
    if (std::size_t(taken) < offered) {
        blocked_ = true;
        pass.blocked = true;
        if (taken > 0 || stallSinceMs_ < 0)
            stallSinceMs_ = nowMs;  // progress restarts the 3 s
    } else {
        stallSinceMs_ = -1;
    }
}

ReactorConnection::Pass ReactorConnection::send(std::int64_t nowMs) {
    Pass pass;
    if (blocked_ || dropped())
        return pass;
    if (awaitingAnswer_ && !answered(nowMs))
        return sendLanes(nowMs, false);  // the hello goes out; the stems wait
    if (replaying_) {
        pass = sendReplay(nowMs);
        if (replaying_ || pass.blocked || dropped())
            return pass;
    }
    const Pass lanes = sendLanes(nowMs);
    pass.active = pass.active || lanes.active;
    pass.blocked = lanes.blocked;
    return pass;
}

ReactorConnection::Pass ReactorConnection::sendReplay(std::int64_t nowMs) {
    Pass pass;
    StemReplayHistory& history = shared_->history;
    SendPiece pieces[2 * kReplayBatch];
    std::size_t lengths[kReplayBatch];
    std::size_t pieceCount = 0;
    std::size_t offered = 0;
    std::size_t entries = 0;
    for (StemReplayHistory::Cursor c = replayCursor_; !history.atEnd(c) && entries < kReplayBatch;
         history.advance(c), ++entries) {
        const std::uint8_t* data[2];
        std::size_t sizes[2];
        const std::size_t length = history.entryPieces(c, data, sizes);
        lengths[entries] = length;
        std::size_t skip = entries == 0 ? replayPartial_ : 0;
        for (int part = 0; part < 2; ++part) {
            if (sizes[part] <= skip) {
                skip -= sizes[part];
                continue;
            }
            pieces[pieceCount++] = {data[part] + skip, sizes[part] - skip};
            offered += sizes[part] - skip;
            skip = 0;
        }
    }
    const long taken = offered == 0 ? 0 : shared_->socket.sendGather(pieces, pieceCount);
    noteProgress(offered, taken, nowMs, pass);
    if (taken < 0) {
        end();
        return pass;
    }
    std::size_t remaining = std::size_t(taken);
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t need = lengths[i] - (i == 0 ? replayPartial_ : 0);
        if (remaining < need) {
            replayPartial_ = (i == 0 ? replayPartial_ : 0) + remaining;
            break;
        }
        remaining -= need;
        replayPartial_ = 0;
        pass.active = true;
        ++report_.packets;
        report_.bytes += lengths[i];
        std::uint32_t word = 0;
        if (history.entrySequence(replayCursor_, word)) {
            const std::uint32_t number = wire::sequenceNumberOf(word);
            if (!report_.sequenceKnown)
                report_.oldestSequence = number;
            report_.sequenceKnown = true;
            report_.newestSequence = number;
        }
        history.advance(replayCursor_);
    }
    if (history.atEnd(replayCursor_))
        finishReplay();
    return pass;
}

ReactorConnection::Pass ReactorConnection::sendLanes(std::int64_t nowMs, bool stems) {
    Pass pass;
    shared_->queue.populateAhead(BridgeSendQueue::kPopulateAheadBytes, &reactor::populatePages);
    if (nowMs >= nextPopulateRestMs_) {
        nextPopulateRestMs_ = nowMs + kPopulateRestEveryMs;
        shared_->queue.populateMore(BridgeSendQueue::kPopulateSlice, &reactor::populatePages);
    }
    if (shared_->queue.queuedCount() == 0)
        return pass;
    LaneSink sink(*shared_);
    const auto drained = shared_->queue.drainBatch(shared_->generation.load(std::memory_order_acquire), sink, stems);
    if (drained.stale != 0)
        shared_->dropStale.fetch_add(drained.stale, std::memory_order_relaxed);
    pass.active = drained.sent != 0 || drained.stale != 0;
    noteProgress(drained.offered, drained.failed ? -1 : long(drained.taken), nowMs, pass);
    return pass;
}

bool ReactorConnection::receive(std::uint8_t* buffer, std::size_t capacity, bool errorOnly, bool& active) {
    active = false;
    if (errorOnly) {
        shared_->dropConnection(SocketClient::kDropReadError);
        return false;
    }
    const long n = shared_->socket.receiveSome(buffer, capacity);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        shared_->dropConnection(SocketClient::kDropPeerClosed);
        return false;
    }
    if (n < 0)
        return true;
    active = true;
    // Once the instance has asked to be let go, no new call starts.
    if (shared_->receiveCallback && !shared_->removeRequested.load(std::memory_order_acquire)) {
        // An exception must never end this thread: in a plug-in that would
        // end the musician's DAW.
        try {
            shared_->receiveCallback(buffer, std::size_t(n));
        } catch (...) {
            bridgeLog("BRIDGE: receive callback failed — chunk dropped");
        }
    }
    return true;
}

}  // namespace ravelto::bridge
