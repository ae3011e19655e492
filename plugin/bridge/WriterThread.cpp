// The body of the bridge writer thread ("Ravelto-Socket"): replay after a
// redial, then drain the lanes, read the socket and pace, until the
// connection drops or the client asks it to stop.

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "bridge/BridgeLog.h"
#include "bridge/SocketClient.h"
#include "bridge/WireFormat.h"

namespace ravelto {
namespace {

// One thread does both directions of the bridge in turn: each pass empties the send queue through
// a sink, then gives the socket a short read and hands what arrived to the receive callback.
// Frames go out through one blocking send helper, which both the replay and the sink use, so stop
// requests and stalls are handled the same way in each. The sink stores the stem frames that the
// replay resends on a later connection. Replay has to come before the first drain, and the history
// belongs to the thread that runs the loop.
constexpr std::size_t kReceiveBufferBytes = 65'536;
constexpr int kSendWaitMs = 100;
constexpr int kStallLimitMs = 2'900;  // thirty 100 ms timeouts in a row fail the frame
constexpr int kIdlePassesBeforeLongWait = 200;
constexpr int kIdlePassCap = 1'000;
// Compared with the gap between two stores: 300,000 ms still keeps the history, 300,001 ms clears
// it.
constexpr std::int64_t kHistoryStaleMs = 300'000;

void sleepOneMs() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

// Sends one whole frame. False when the connection dropped (reason stored)
// or the client asked the writer to stop.
bool sendFrame(SocketClient::Shared& shared, WriterLife& life, const std::uint8_t* data, std::size_t length) {
    std::size_t sent = 0;
    int stallMs = 0;
    while (sent < length) {
        // Checked on every turn, so a send that is getting nowhere still notices a stop within
        // about one 100 ms wait. This exit clears the connected flag but records no drop reason.
        if (life.stop.load(std::memory_order_acquire)) {
            shared.connected.store(false, std::memory_order_release);
            return false;
        }
        if (!shared.socket.isOpen()) {
            shared.dropConnection(SocketClient::kDropWriteError);
            return false;
        }
        const BridgeSocket::Wait wait = shared.socket.waitWritable(kSendWaitMs);
        if (wait == BridgeSocket::Wait::Error) {
            shared.dropConnection(SocketClient::kDropWriteError);
            return false;
        }
        if (wait == BridgeSocket::Wait::Timeout) {
            // The test comes before the addition: timeouts 1 to 29 raise the count to 2,900, and
            // the 30th finds the limit reached and drops.
            if (stallMs >= kStallLimitMs) {
                shared.dropConnection(SocketClient::kDropWriteStalled);
                return false;
            }
            stallMs += kSendWaitMs;
            continue;
        }
        const long n = shared.socket.sendSome(data + sent, length - sent);
        if (n < 0) {
            // The socket can fill up again between the wait and the send; that is no failure, so
            // the loop waits again and leaves the stall count as it was.
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            shared.dropConnection(SocketClient::kDropWriteError);
            return false;
        }
        if (n > 0) {
            // A send may take only part of the frame. If 600 of 1,000 bytes go out, the next turn
            // offers the 400 that start at offset 600.
            sent += std::size_t(n);
            // Any progress restarts the count, so the limit applies to unbroken silence and not to
            // the total time a large frame takes.
            stallMs = 0;
        }
    }
    return true;
}

// Sends the drained frames and keeps each sent stem frame for replay.
class WriterSink final : public BridgeSendQueue::DrainSink {
public:
    WriterSink(SocketClient::Shared& state, WriterLife& writerLife) : shared(state), life(writerLife) {}

    bool send(const std::uint8_t* frame, std::size_t length) override { return sendFrame(shared, life, frame, length); }

    void stemSent(const std::uint8_t* frame, std::size_t length) override {
        StemReplayHistory& history = shared.history;
        // The history is touched without a lock, so only the thread that claimed it may store; a
        // call from another thread is counted and ignored.
        if (history.owner != std::this_thread::get_id()) {
            ++history.offThread;
            return;
        }
        wire::StemSequence sequence;
        if (!wire::readStemSequence(frame, length, sequence) || (sequence.word & wire::kSeqPresent) == 0) {
            ++history.notSequenced;
            return;
        }
        // Checked before anything is cleared or stored, so a frame too big for the history leaves
        // the older ones in place.
        if (history.capacityBytes() < length + 4) {
            ++history.tooLarge;
            return;
        }
        const std::int64_t now = shared.nowMs();
        // Clearing before the store keeps frames from both sides of a long pause out of the same
        // replay. The last store time is ignored while the history is empty.
        if (!history.empty() && now - history.lastStoreMs > kHistoryStaleMs) {
            history.clear();
            ++history.staleResets;
        }
        history.store(frame, length, sequence.wordOffset, sequence.word);
        history.lastStoreMs = now;
        ++history.stored;
    }

private:
    SocketClient::Shared& shared;
    WriterLife& life;
};

void replayHistory(SocketClient::Shared& shared, WriterLife& life) {
    ReplayReport report;
    report.generation = shared.generation.load(std::memory_order_acquire);
    StemReplayHistory& history = shared.history;
    // Meaningless for an empty history, which is why the test below also asks for content; an
    // empty one takes the other branch.
    const std::int64_t age = shared.nowMs() - history.lastStoreMs;
    if (!history.empty() && age >= StemReplayHistory::kTooOldMs) {
        // The companion has forgotten that stem; replaying would only confuse it.
        history.clear();
        report.tooOld = true;
        report.ageMs = age;
    } else {
        history.forEach([&](const std::uint8_t* frame, std::size_t length) {
            if (!sendFrame(shared, life, frame, length)) {
                report.failed = true;  // the history stays for the next redial
                return false;
            }
            ++report.packets;
            report.bytes += length;
            wire::StemSequence sequence;
            if (wire::readStemSequence(frame, length, sequence)) {
                const std::uint32_t number = wire::sequenceNumberOf(sequence.word);
                // The first frame visited fixes the oldest number and each later one overwrites
                // the newest: 7, 8, 9 gives 7 and 9.
                if (!report.sequenceKnown)
                    report.oldestSequence = number;
                report.sequenceKnown = true;
                report.newestSequence = number;
            }
            return true;
        });
    }
    // Published after a full replay, a failed one and a discarded history alike, so the counts
    // cover just the frames that went out whole.
    shared.replayReport.publish(report);
}

}  // namespace

void runBridgeWriter(SocketClient::Shared& shared, WriterLife& life) {
    std::vector<std::uint8_t> received(kReceiveBufferBytes);
    // Must be set before the first drain, or the sink would refuse to store every frame sent here.
    shared.history.owner = std::this_thread::get_id();
    // The exchange takes the request as it reads it, so one request gives one replay, even if that
    // replay fails.
    if (shared.replayPending.exchange(false, std::memory_order_acq_rel))
        replayHistory(shared, life);

    WriterSink sink(shared, life);
    int idlePasses = 0;
    while (!life.stop.load(std::memory_order_acquire)) {
        if (!shared.connected.load(std::memory_order_acquire))
            break;

        // The generation is read afresh on each pass, so the queue can tell stale frames from
        // current ones.
        const auto drained = shared.queue.drain(shared.generation.load(std::memory_order_acquire), sink);
        if (drained.stale != 0)
            shared.dropStale.fetch_add(drained.stale, std::memory_order_relaxed);
        bool active = drained.sent != 0 || drained.stale != 0;

        if (shared.socket.isOpen()) {
            const int waitMs = idlePasses > kIdlePassesBeforeLongWait ? 50 : 1;
            const BridgeSocket::Wait wait = shared.socket.waitReadable(waitMs);
            if (wait == BridgeSocket::Wait::Error) {
                shared.dropConnection(SocketClient::kDropReadError);
            } else if (wait == BridgeSocket::Wait::Ready) {
                const long n = shared.socket.receiveSome(received.data(), received.size());
                // Zero bytes means the peer closed its end. A would-block result after a ready
                // wait is harmless and falls through to the next pass.
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                    shared.dropConnection(SocketClient::kDropPeerClosed);
                } else if (n > 0) {
                    active = true;
                    // When entry is refused, the bytes just read are discarded. Once entered, the
                    // leave call below is reached even if the callback throws.
                    if (shared.receiveCallback && life.enterCallback()) {
                        // An exception must never end this thread: in a
                        // plug-in that would end the musician's DAW.
                        try {
                            shared.receiveCallback(received.data(), std::size_t(n));
                        } catch (...) {
                            bridgeLog("BRIDGE: receive callback failed — chunk dropped");
                        }
                        life.leaveCallback();
                    }
                }
            }
        }

        // The queue is looked at again after the socket wait, so frames that arrived meanwhile
        // keep the loop at its fast pace.
        if (active || shared.queue.queuedCount() != 0) {
            idlePasses = 0;
            sleepOneMs();
        } else {
            if (idlePasses < kIdlePassCap)
                ++idlePasses;
            // Passes 1 to 200 without work still sleep. From the 201st on the sleep is left out,
            // because the next read wait, now up to 50 ms, does the pacing.
            if (idlePasses <= kIdlePassesBeforeLongWait)
                sleepOneMs();
        }
    }
}

}  // namespace ravelto
