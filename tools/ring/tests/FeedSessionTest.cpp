/*
 * Drives the feed session inside the test process, with the ring in ordinary memory, a clock moved
 * by hand and sinks that keep their lines, so that limits can be tested to the millisecond. Tests
 * call start first, then pass blocks or keep-alives, and play the driver by storing heads through
 * a view of the same memory the session uses. Results are read from the heads, the counters and
 * the collected lines. The last tests put the record loop on top of the session and feed it
 * scripted bytes.
 */
#include "ring/FeedSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "ring/FeedLoop.h"
#include "ring/tests/RingTestSupport.h"

namespace ravelto::ring {
namespace {

using testing::FakeClock;
using testing::LineCollector;
using testing::MemorySegment;
using testing::patternFrames;

class FeedSessionTest : public ::testing::Test {
protected:
    // Clears what startup wrote, so that later counts and comparisons see just the lines a test
    // provokes.
    void start() {
        ASSERT_TRUE(session_.start());
        status_.lines.clear();
        log_.lines.clear();
    }
    // Fills the ring to one free frame, with the driver not consuming.
    void fillRing() {
        const auto block = patternFrames(kMaxBlockFrames, 1);
        // The same data goes in each time: callers depend on the fill level, not on the contents.
        for (int i = 0; i < 11; ++i)
            session_.block(block.data(), kMaxBlockFrames);
        const auto rest = patternFrames(2942, 2);
        session_.block(rest.data(), 2942);
        ASSERT_EQ(freeSpace(ring_.loadWriteHead(), ring_.loadReadHead()), 1u);
    }
    void sendBlock(std::uint32_t frames) {
        const auto data = patternFrames(frames, frames);
        session_.block(data.data(), frames);
    }

    // The order of these members matters, as they are constructed from top to bottom: the view
    // needs the memory, and the session is built from the view, both sinks and the clock.
    MemorySegment memory_;
    RingView ring_ = memory_.view();
    LineCollector status_;
    LineCollector log_;
    FakeClock clock_;
    FeedSession session_{ring_, "test-in", status_, log_, clock_};
};

TEST_F(FeedSessionTest, StallNeedsAFullSecondOfStillnessAndIsReportedOncePerStall) {
    start();
    fillRing();
    // Filling the ring took no time on this clock, so the driver has now been still for 999 ms
    // since the start.
    clock_.now += 999;
    sendBlock(2);  // one frame more than free: discarded whole
    EXPECT_EQ(status_.countContaining("halIn.firstRingFullDiscard=1 halIn.freeFrames=1 "), 1u);
    EXPECT_EQ(status_.countContaining("halIn.stall=1"), 0u);

    // At exactly 1000 ms the next discard reports the stall. Two blocks of 2 frames are lost by
    // then, hence the 4 in the alert.
    clock_.now += 1;
    sendBlock(2);
    EXPECT_EQ(status_.countContaining(
                  "RVALERT halIn.stall=1 halIn.reason=driver-not-consuming halIn.msSinceDriverAdvanced=1000 "
                  "halIn.framesDroppedRingFull=4"),
              1u);
    EXPECT_EQ(log_.countContaining("[ring-feed] HAL-IN STALL: driver readHead frozen at 0 for 1000 ms; 4 frames"), 1u);
    clock_.now += 5000;
    sendBlock(2);
    EXPECT_EQ(status_.countContaining("halIn.stall=1"), 1u);

    // The driver takes 10 frames: the next block notices, reports the
    // recovery once and fits.
    ring_.storeReadHead(10);
    // 47998 - 10 = 47988 frames are held, which leaves 11 free, so 5 fit. The 6 dropped frames in
    // the alert are the three earlier blocks of 2.
    sendBlock(5);
    EXPECT_EQ(status_.countContaining("RVALERT halIn.recovered=1 halIn.framesDroppedRingFull=6"), 1u);
    // The counter goes up by one for a movement of the read head, not by the 10 frames it covered.
    EXPECT_EQ(session_.counters().driverReadHeadAdvances, 1u);
    EXPECT_EQ(session_.counters().framesWrittenToRing, 11u * 4096 + 2942 + 5);

    // A new stall is timed from the last movement, and the first-discard
    // alert never comes back.
    clock_.now += 999;
    // Just 6 frames are free after the last block, so this one is discarded, 999 ms after the
    // movement was noticed.
    sendBlock(4096);
    EXPECT_EQ(status_.countContaining("halIn.stall=1"), 1u);
    clock_.now += 1;
    sendBlock(4096);
    EXPECT_EQ(status_.countContaining("halIn.stall=1"), 2u);
    EXPECT_EQ(status_.countContaining("firstRingFullDiscard"), 1u);
    // Each frame received is either written or dropped. Here 48003 written and 6 + 8192 dropped
    // make 56201.
    EXPECT_EQ(session_.counters().framesReceivedFromApp,
              session_.counters().framesWrittenToRing + session_.counters().framesDroppedRingFull);
}

TEST_F(FeedSessionTest, StatisticsAreThrottledTo50Ms) {
    start();
    // The interval runs from the start, so 49 ms is too early and 50 ms is enough.
    clock_.now += 49;
    session_.keepAlive();
    EXPECT_TRUE(status_.lines.empty());
    clock_.now += 1;
    session_.keepAlive();
    ASSERT_EQ(status_.lines.size(), 1u);
    EXPECT_EQ(status_.lines[0],
              "RVSTATS framesReceivedFromApp=0 framesWrittenToRing=0 framesDroppedRingFull=0 ringOccupancyFrames=0 "
              "driverReadHead=0 driverReadHeadAdvances=0 msSinceDriverAdvanced=50");
    // No time has passed since the last line, so these 3 frames are counted silently and appear in
    // the next line, as 3 + 4 = 7.
    sendBlock(3);
    clock_.now += 50;
    sendBlock(4);
    ASSERT_EQ(status_.lines.size(), 2u);
    EXPECT_EQ(status_.lines[1],
              "RVSTATS framesReceivedFromApp=7 framesWrittenToRing=7 framesDroppedRingFull=0 ringOccupancyFrames=7 "
              "driverReadHead=0 driverReadHeadAdvances=0 msSinceDriverAdvanced=100");
}

// The heads sit in memory the driver writes; values outside the ring must
// never turn into slot indexes outside the mapping.
TEST_F(FeedSessionTest, HeadsOutOfRangeMidRunStayInsideTheRing) {
    start();
    // Modulo 48000 the heads are 47998 and 10. That leaves 11 free slots, so the 8 frames fit: two
    // in slots 47998 and 47999, six from slot 0.
    ring_.storeWriteHead(kRingFrames + 47998);  // as if the driver scribbled on it
    ring_.storeReadHead(kRingFrames * 3 + 10);
    const auto data = patternFrames(8, 5);
    session_.block(data.data(), 8);
    EXPECT_EQ(ring_.loadWriteHead(), 6u);  // 47998 + 8, wrapped
    EXPECT_EQ(std::memcmp(ring_.slot(47998), data.data(), 2 * kFrameBytes), 0);
    EXPECT_EQ(std::memcmp(ring_.slot(0), data.data() + 2 * kFrameBytes, 6 * kFrameBytes), 0);
}

TEST_F(FeedSessionTest, NewerLayoutLeavesTheSegmentUntouched) {
    // Calls to the session's own start follow here, not the fixture's, since failure is expected
    // and the lines it writes are checked.
    ring_.storeVersion(2);
    memory_.setHeads(7, 3);
    EXPECT_FALSE(session_.start());
    EXPECT_EQ(ring_.loadVersion(), 2u);
    EXPECT_EQ(ring_.loadWriteHead(), 7u);
    EXPECT_EQ(ring_.loadReadHead(), 3u);
    EXPECT_EQ(status_.lines,
              std::vector<std::string>{"RVALERT halIn.layoutMismatch=1 halIn.segmentVersion=2 halIn.buildVersion=1"});
    EXPECT_EQ(log_.countContaining("[ring-feed] FATAL shm layout mismatch on test-in: segment stamped version=2"), 1u);
}

// A scripted standard input for the record loop.
class ScriptedInput final : public ByteSource {
public:
    explicit ScriptedInput(std::string bytes, int errorAtEnd = 0) : bytes_(std::move(bytes)), errorAtEnd_(errorAtEnd) {}
    // Hands out what is left and moves on even when that is less than asked for. A short read then
    // ends as an error if one was given, otherwise as the end of input. As at_ cannot pass the end
    // of the bytes, the subtraction does not wrap.
    ReadOutcome readExact(void* buffer, std::size_t size, int& error) override {
        const std::size_t n = std::min(size, bytes_.size() - at_);
        std::memcpy(buffer, bytes_.data() + at_, n);
        at_ += n;
        if (n == size)
            return ReadOutcome::Complete;
        if (errorAtEnd_ != 0) {
            error = errorAtEnd_;
            return ReadOutcome::Error;
        }
        return ReadOutcome::EndOfInput;
    }

private:
    std::string bytes_;
    int errorAtEnd_;
    std::size_t at_ = 0;
};

TEST_F(FeedSessionTest, LoopEndsCleanlyOnATruncatedBlockOrAReadError) {
    start();
    std::string input = testing::feedRecord(patternFrames(3, 1));
    const std::string torn = testing::feedRecord(patternFrames(5, 2));
    // A block of 5 frames is 4 + 5 * 264 = 1324 bytes; the loop gets 1323 of them and then the
    // error.
    input += torn.substr(0, torn.size() - 1);
    ScriptedInput source(input, EIO);
    // A read error still counts as a normal end: the loop logs it, writes its closing lines and
    // returns the ok status.
    EXPECT_EQ(runFeedLoop(source, session_, log_), kFeedExitOk);
    EXPECT_EQ(session_.counters().framesReceivedFromApp, 3u);  // the torn block never counts
    EXPECT_EQ(log_.countContaining("[ring-feed] read(stdin) errno=5 (Input/output error)"), 1u);
    EXPECT_EQ(log_.countContaining("[ring-feed] exit: framesAccepted=3 framesDropped=0 (halIn.framesWrittenToRing=3 "
                                   "halIn.framesDroppedRingFull=0 halIn.framesReceivedFromApp=3 "
                                   "halIn.driverReadHeadAdvances=0)"),
              1u);
    // The clock has not moved since the start, so this line is the final one, which does not wait
    // for the 50 ms interval.
    EXPECT_EQ(status_.countContaining("RVSTATS framesReceivedFromApp=3"), 1u);
}

TEST_F(FeedSessionTest, LoopStopsAtAnOversizedBlockWithoutFinalLines) {
    start();
    // A valid one-frame record follows the oversized header. A loop that read on would raise the
    // written count above 4096.
    ScriptedInput source(testing::feedHeaderOnly(0) + testing::feedRecord(patternFrames(kMaxBlockFrames, 3)) +
                         testing::feedHeaderOnly(kMaxBlockFrames + 1) + testing::feedRecord(patternFrames(1, 4)));
    EXPECT_EQ(runFeedLoop(source, session_, log_), kFeedExitProtocolError);
    EXPECT_EQ(session_.counters().framesWrittenToRing, kMaxBlockFrames);
    // Comparing the whole list also shows that no exit summary follows the error.
    EXPECT_EQ(log_.lines, std::vector<std::string>{"[ring-feed] PROTOCOL ERROR: blockFrames=4097 > max=4096"});
    EXPECT_TRUE(status_.lines.empty());
}

}  // namespace
}  // namespace ravelto::ring
