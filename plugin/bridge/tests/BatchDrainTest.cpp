// The reactor's drain: frames of both lanes offered in one gathered write, in
// order-stamp order, with a socket that takes only part of what it is
// offered. The bytes that reach the companion must be exactly the queued
// frames, whole and in order, however the writes are cut.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "bridge/BridgeSendQueue.h"
#include "bridge/FrameBuilders.h"
#include "bridge/WireFormat.h"

using ravelto::bridge::BridgeSendQueue;
using ravelto::bridge::SendPiece;
namespace wire = ravelto::wire;

namespace {

std::vector<std::uint8_t> stemFrame(std::uint32_t sequence, std::uint32_t frames) {
    std::vector<float> samples(2 * frames);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(sequence) + float(i) / 8;
    std::vector<std::uint8_t> out;
    wire::appendAusFrame(out, {"stem", 48000, frames, 2, -1, wire::makeSequenceWord(sequence, true, false)},
                         samples.data());
    return out;
}

std::vector<std::uint8_t> controlFrame(const std::string& tag) {
    std::vector<std::uint8_t> out;
    wire::appendAucFrame(out, R"({"t":")" + tag + R"("})");
    return out;
}

// A socket that takes at most `budget` bytes per write (0: full) and keeps
// what it took; `failNext` makes the next write fail.
class ChokedSocket : public ravelto::bridge::BridgeSendQueue::BatchSink {
public:
    explicit ChokedSocket(std::size_t perWrite) : budget(perWrite) {}

    long sendPieces(const ravelto::bridge::SendPiece* pieces, std::size_t count) override {
        ++writes;
        if (failNext) {
            failNext = false;
            return -1;
        }
        std::size_t taken = 0;
        for (std::size_t i = 0; i < count && taken < budget; ++i) {
            const std::size_t n = std::min(pieces[i].length, budget - taken);
            wire.insert(wire.end(), pieces[i].data, pieces[i].data + n);
            taken += n;
        }
        return long(taken);
    }
    void stemSent(const std::uint8_t* frame, std::size_t length) override { stems.emplace_back(frame, frame + length); }

    std::size_t budget;
    bool failNext = false;
    int writes = 0;
    std::vector<std::uint8_t> wire;
    std::vector<std::vector<std::uint8_t>> stems;
};

void append(std::vector<std::uint8_t>& to, const std::vector<std::uint8_t>& frame) {
    to.insert(to.end(), frame.begin(), frame.end());
}

}  // namespace

// However few bytes each write takes, the stream is the frames in push order,
// and every stem frame is handed on for the replay history once, intact.
TEST(BatchDrain, PartialWritesResumeWhereTheyStoppedAndKeepPushOrder) {
    for (const std::size_t budget :
         {std::size_t(1), std::size_t(7), std::size_t(100), std::size_t(1'000), std::size_t(1) << 30}) {
        SCOPED_TRACE(budget);
        // A small ring, so that records wrap its end (header and frame).
        ravelto::bridge::BridgeSendQueue queue(2'048);
        ChokedSocket socket(budget);
        std::vector<std::uint8_t> expected;
        std::vector<std::vector<std::uint8_t>> expectedStems;
        std::uint32_t sequence = 0;
        for (int round = 0; round < 12; ++round) {
            // Keep the ring from filling: drain between rounds.
            // Appended rather than "c" + to_string: GCC 12 warns (-Wrestrict)
            // about its own inlined insert there, a false positive.
            std::string name = "c";
            name += std::to_string(round);
            const auto control = controlFrame(name);
            ASSERT_TRUE(queue.pushControl(control.data(), control.size(), 1));
            append(expected, control);
            for (int i = 0; i < 3; ++i) {
                const auto stem = stemFrame(sequence++, 16 + std::uint32_t(round));
                ASSERT_EQ(queue.pushStem(stem.data(), stem.size(), 1), BridgeSendQueue::StemPush::Queued);
                append(expected, stem);
                expectedStems.push_back(stem);
            }
            for (int pass = 0; pass < 100'000 && queue.queuedCount() != 0; ++pass)
                queue.drainBatch(1, socket);
            ASSERT_EQ(queue.queuedCount(), 0u);
        }
        EXPECT_EQ(socket.wire, expected);
        EXPECT_EQ(socket.stems, expectedStems);
    }
}

TEST(BatchDrain, OneWritePerPassForEverythingPresent) {
    ravelto::bridge::BridgeSendQueue queue(1 << 16);
    ChokedSocket socket(std::size_t(1) << 30);
    for (std::uint32_t i = 0; i < 10; ++i) {
        const auto stem = stemFrame(i, 8);
        ASSERT_EQ(queue.pushStem(stem.data(), stem.size(), 1), BridgeSendQueue::StemPush::Queued);
        const auto control = controlFrame("c");
        ASSERT_TRUE(queue.pushControl(control.data(), control.size(), 1));
    }
    const auto result = queue.drainBatch(1, socket);
    EXPECT_EQ(socket.writes, 1);
    EXPECT_EQ(result.sent, 20u);
    EXPECT_EQ(result.offered, result.taken);
    EXPECT_EQ(queue.queuedCount(), 0u);
}

// A redial: control frames of the old connection are discarded unsent, a
// half-sent stem frame goes out again whole, and a failed write keeps what it
// could not send.
TEST(BatchDrain, RedialDiscardsStaleControlAndRestartsAHalfSentFrame) {
    ravelto::bridge::BridgeSendQueue queue(1 << 16);
    ChokedSocket socket(10);
    const auto stem = stemFrame(1, 8);
    const auto control = controlFrame("old");
    ASSERT_EQ(queue.pushStem(stem.data(), stem.size(), 1), BridgeSendQueue::StemPush::Queued);
    ASSERT_TRUE(queue.pushControl(control.data(), control.size(), 1));
    queue.drainBatch(1, socket);  // 10 bytes of the stem frame went out
    ASSERT_EQ(socket.wire.size(), 10u);

    socket.failNext = true;
    const auto failed = queue.drainBatch(1, socket);
    EXPECT_TRUE(failed.failed);
    EXPECT_EQ(queue.queuedCount(), 2u);

    // The next connection (generation 2) starts the frame from its first byte.
    queue.restartPartialFrame();
    socket.wire.clear();
    socket.budget = std::size_t(1) << 30;
    const auto result = queue.drainBatch(2, socket);
    EXPECT_EQ(socket.wire, stem);
    EXPECT_EQ(result.sent, 1u);
    EXPECT_EQ(result.stale, 1u);
    EXPECT_EQ(queue.queuedCount(), 0u);
}

// A new connection's hello goes out while the stems queued before it wait
// for the companion's answer: a control-only pass sends the control frames,
// whole however the writes are cut, and leaves every stem where it was, to
// go out later in push order. A stem frame half sent holds everything back.
TEST(BatchDrain, ControlOnlyPassesLeaveTheStemsQueuedInOrder) {
    for (const std::size_t budget : {std::size_t(5), std::size_t(1) << 30}) {
        SCOPED_TRACE(budget);
        ravelto::bridge::BridgeSendQueue queue(1 << 16);
        ChokedSocket socket(budget);
        std::vector<std::uint8_t> stems;
        for (std::uint32_t i = 0; i < 4; ++i) {
            const auto stem = stemFrame(i, 8);
            ASSERT_EQ(queue.pushStem(stem.data(), stem.size(), 2), BridgeSendQueue::StemPush::Queued);
            append(stems, stem);
        }
        const auto hello = controlFrame("hello");
        ASSERT_TRUE(queue.pushControl(hello.data(), hello.size(), 2));
        for (int pass = 0; pass < 1'000 && queue.queuedCount() != 4; ++pass)
            queue.drainBatch(2, socket, false);
        EXPECT_EQ(socket.wire, hello);
        EXPECT_TRUE(socket.stems.empty());
        EXPECT_FALSE(queue.midFrame());

        socket.wire.clear();
        for (int pass = 0; pass < 1'000 && queue.queuedCount() != 0; ++pass)
            queue.drainBatch(2, socket);
        EXPECT_EQ(socket.wire, stems);
    }

    ravelto::bridge::BridgeSendQueue queue(1 << 16);
    ChokedSocket socket(10);
    const auto stem = stemFrame(9, 8);
    ASSERT_EQ(queue.pushStem(stem.data(), stem.size(), 1), BridgeSendQueue::StemPush::Queued);
    queue.drainBatch(1, socket);
    ASSERT_TRUE(queue.midFrame());
    const auto hello = controlFrame("hello");
    ASSERT_TRUE(queue.pushControl(hello.data(), hello.size(), 1));
    EXPECT_EQ(queue.drainBatch(1, socket, false).offered, 0u);
    EXPECT_EQ(socket.wire.size(), 10u);
}

// At most kMaxBatchFrames per write; the rest waits for the next pass.
TEST(BatchDrain, ABatchIsBounded) {
    ravelto::bridge::BridgeSendQueue queue(1 << 20);
    ChokedSocket socket(std::size_t(1) << 30);
    const std::size_t total = BridgeSendQueue::kMaxBatchFrames + 10;
    for (std::uint32_t i = 0; i < total; ++i) {
        const auto stem = stemFrame(i, 4);
        ASSERT_EQ(queue.pushStem(stem.data(), stem.size(), 1), BridgeSendQueue::StemPush::Queued);
    }
    EXPECT_EQ(queue.drainBatch(1, socket).sent, BridgeSendQueue::kMaxBatchFrames);
    EXPECT_EQ(queue.drainBatch(1, socket).sent, 10u);
    EXPECT_EQ(socket.stems.size(), total);
}

// The audio thread pushes while the reactor drains: the lane empties and
// starts again at its first byte many times over, now and then with a
// record wrapping the ring end. Every frame arrives once, whole, in order.
TEST(BatchDrain, PushingWhileDrainingKeepsEveryFrameWholeAndInOrder) {
    constexpr std::uint32_t kFrames = 20'000;
    BridgeSendQueue queue(4'096 + 300);  // a few records: frequent wraps
    std::atomic<bool> done{false};
    std::thread audio([&] {
        for (std::uint32_t sequence = 1; sequence <= kFrames;) {
            const auto frame = stemFrame(sequence, 1 + sequence % 37);
            if (queue.pushStem(frame.data(), frame.size(), 1) == BridgeSendQueue::StemPush::Queued)
                ++sequence;
            else
                std::this_thread::yield();
        }
        done = true;
    });
    ChokedSocket socket(std::numeric_limits<std::size_t>::max());
    std::vector<std::uint8_t> expected;
    while (!done.load() || queue.queuedCount() != 0)
        ASSERT_FALSE(queue.drainBatch(1, socket).failed);
    audio.join();
    for (std::uint32_t sequence = 1; sequence <= kFrames; ++sequence)
        append(expected, stemFrame(sequence, 1 + sequence % 37));
    ASSERT_EQ(socket.stems.size(), kFrames);
    EXPECT_TRUE(socket.wire == expected);
}
