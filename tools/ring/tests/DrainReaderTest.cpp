/*
 * Drives the two halves of the drain without a driver process. In the reader tests a fixture plays
 * the driver on a ring in memory, each poll moves frames from there into a queue, and the records
 * are then popped and compared. Time and log lines come from test doubles, so durations and
 * messages can be checked exactly. The writer tests start from a filled queue instead and run the
 * real writer on a thread against a pipe.
 */
#include "ring/DrainReader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "ring/DrainRecord.h"
#include "ring/DrainWriter.h"
#include "ring/tests/RingTestSupport.h"

namespace ravelto::ring {
namespace {

using testing::FakeClock;
using testing::LineCollector;
using testing::MemorySegment;

class DrainReaderTest : public ::testing::Test {
protected:
    // The driver's side: appends `frames` frames numbered from `nextFrame_`
    // (every byte of frame n is n mod 251) and publishes them at once.
    void produce(std::uint32_t frames) {
        // Starts at the published head, so successive calls append. The caller must leave enough
        // free slots, as nothing here looks at the read head.
        std::uint32_t position = ring_.loadWriteHead();
        for (std::uint32_t i = 0; i < frames; ++i) {
            std::memset(ring_.slot(position), static_cast<int>(nextFrame_++ % 251), kFrameBytes);
            position = advance(position, 1);
        }
        // Stored once, after the slots are filled, so that a poll sees the whole batch or none of
        // it.
        ring_.storeWriteHead(position);
    }
    std::vector<std::vector<std::uint8_t>> takeAll() {
        // Closing first lets waitPop hand out what is still queued and then end the loop; on an
        // open queue it would wait for more.
        queue_.close();
        std::vector<std::vector<std::uint8_t>> records;
        while (auto record = queue_.waitPop())
            records.push_back(std::move(*record));
        return records;
    }
    DrainReader makeReader(ElasticBounds bounds) { return DrainReader(ring_, queue_, bounds, log_, clock_); }

    MemorySegment memory_;
    // Built from memory_, which therefore has to be declared before it.
    RingView ring_ = memory_.view();
    BlockQueue queue_;
    LineCollector log_;
    FakeClock clock_;
    std::uint32_t nextFrame_ = 0;
};

// With both heads at 47900 the ring is empty and 100 slots remain before the wrap. The first poll
// takes slots 47900 to 47999 and then 0 to 411; the second takes the other 188 frames.
TEST_F(DrainReaderTest, TakesAtMost512FramesPerPollAndCopiesAcrossTheWrap) {
    memory_.setHeads(47900, 47900);
    DrainReader reader = makeReader({1 << 26, 480000});
    EXPECT_EQ(reader.poll(), DrainReader::Poll::Empty);
    produce(700);
    EXPECT_EQ(reader.poll(), DrainReader::Poll::Moved);
    EXPECT_EQ(ring_.loadReadHead(), 412u);  // 47900 + 512 - 48000
    EXPECT_EQ(reader.poll(), DrainReader::Poll::Moved);
    EXPECT_EQ(reader.poll(), DrainReader::Poll::Empty);
    reader.finish();
    const auto records = takeAll();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(getLittleEndianU32(records[0].data()), 512u);
    EXPECT_EQ(getLittleEndianU32(records[1].data()), 188u);
    // The 4 skips the record's header. The second record starts with frame 512, whose bytes are
    // 512 mod 251 = 10.
    for (std::uint32_t f = 0; f < 188; ++f)
        EXPECT_EQ(records[1][4 + f * kFrameBytes], (512 + f) % 251);
    EXPECT_EQ(reader.stats().framesEmitted, 700u);
    EXPECT_TRUE(log_.lines.empty());
}

// Each case makes one bound tight and leaves the other far away, so the log must name the right
// one. Both allow exactly a 512-frame and a 100-frame record. The ring is shared between the
// cases, which works because each one ends with it empty.
TEST_F(DrainReaderTest, OverrunSkipsFramesAndPutsOneMarkerBeforeTheNextBlock) {
    struct Case {
        ElasticBounds bounds;
        const char* boundName;
    } const cases[] = {
        {{audioRecordBytes(512) + audioRecordBytes(100), 480000}, "BYTES"},
        {{1 << 26, 612}, "frames"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.boundName);
        BlockQueue localQueue;
        LineCollector localLog;
        DrainReader reader(ring_, localQueue, c.bounds, localLog, clock_);
        produce(512);
        reader.poll();
        produce(100);
        reader.poll();  // the queue is now exactly at its bound
        // The run is timed from the first poll that skips, which happens at this clock value.
        const std::uint64_t runStart = clock_.now;
        produce(1);
        reader.poll();  // does not fit: skipped
        clock_.now += 25;
        // Two polls skip this as 512 and 188 frames; with the single frame before, the run comes
        // to 701.
        produce(700);
        reader.poll();
        reader.poll();
        EXPECT_EQ(reader.stats().framesLost, 701u);
        EXPECT_EQ(ring_.loadReadHead(), ring_.loadWriteHead());  // the ring keeps moving
        EXPECT_TRUE(localLog.lines.empty());

        // The writer catches up: the next block fits and is preceded by the marker.
        ASSERT_TRUE(localQueue.waitPop());
        // Popping the 512-frame record left only 100 frames queued, so there is room for the
        // marker and these three frames.
        produce(3);
        clock_.now = runStart + 40;
        reader.poll();
        ASSERT_EQ(localLog.lines.size(), 1u);
        EXPECT_NE(localLog.lines[0].find(std::string("bound hit: ") + c.boundName + ") — dropped 701 frames (40 ms)"),
                  std::string::npos)
            << localLog.lines[0];
        localQueue.close();
        std::vector<std::uint32_t> headers;
        while (auto record = localQueue.waitPop())
            headers.push_back(getLittleEndianU32(record->data()));
        EXPECT_EQ(headers, (std::vector<std::uint32_t>{100, gapMarkerHeader(701), 3}));
        EXPECT_EQ(reader.stats().overrunEvents, 1u);
        // 512 + 100 + 3: the record popped earlier counts as emitted, the skipped frames do not.
        EXPECT_EQ(reader.stats().framesEmitted, 615u);
    }
}

// The two polls skip 512 and 88 frames, which form one run. The overrun line is logged when audio
// fits again, and that never happens here, so finish has to account for the run by its marker
// alone.
TEST_F(DrainReaderTest, FinishQueuesTheMarkerOfAnOpenRunWithoutALogLine) {
    DrainReader reader = makeReader({16, 480000});  // nothing ever fits
    produce(600);
    reader.poll();
    reader.poll();
    reader.finish();
    const auto records = takeAll();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(getLittleEndianU32(records[0].data()), gapMarkerHeader(600));
    EXPECT_EQ(reader.stats().overrunEvents, 1u);
    EXPECT_TRUE(log_.lines.empty());
}

// The fill level is judged before the poll takes its frames. It has to drop below the threshold
// before another alert can come; here each rise lasts one poll, so polls and alerts both count 2.
TEST_F(DrainReaderTest, NearFullIsAlertedOnEachRise) {
    DrainReader reader = makeReader({1 << 26, 480000});
    produce(43200);
    reader.poll();  // 43200: near full
    reader.poll();  // 42688: no longer
    produce(1100);  // 42176 + 1100 = 43276: near full again
    reader.poll();
    reader.poll();  // 42764
    EXPECT_EQ(reader.stats().ringNearFullPolls, 2u);
    EXPECT_EQ(log_.countContaining("[ring-drain] RVALERT ring-near-full: "), 2u);
    EXPECT_EQ(log_.countContaining("ring-near-full: 43200 of 48000 frames queued in shm"), 1u);
}

TEST_F(DrainReaderTest, LayoutStampIsJudgedOnceWhenTheDriverSetsIt) {
    DrainReader reader = makeReader({1 << 26, 480000});
    produce(1);
    reader.poll();  // stamp 0: not stamped yet, no verdict
    ring_.storeVersion(3);
    // The ring is empty at this poll, yet the warning must name 3 and not the later 4, so the
    // stamp is judged even when there is no audio to take.
    reader.poll();
    ring_.storeVersion(4);
    produce(1);
    reader.poll();
    ASSERT_EQ(log_.lines.size(), 1u);
    EXPECT_EQ(log_.lines[0],
              "[ring-drain] WARNING: shm-OUT layout version 3 != expected 1 — driver/sidecar build mismatch");
    EXPECT_EQ(reader.stats().framesEmitted, 2u);
}

TEST_F(DrainReaderTest, HeadsAreReducedIntoTheRing) {
    // The write head comes first: 48010 reduces to 10 and the read head, 96000, to 0, which leaves
    // 10 frames to take.
    memory_.setHeads(kRingFrames + 10, kRingFrames * 2);
    DrainReader reader = makeReader({1 << 26, 480000});
    reader.poll();
    EXPECT_EQ(ring_.loadReadHead(), 10u);
    EXPECT_EQ(reader.stats().framesEmitted, 10u);
}

TEST(DrainWriter, WritesRecordsInOrderUntilClosed) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    BlockQueue queue;
    std::atomic<int> shutdown{0};
    LineCollector log;
    // The writer can block on a full pipe, so it needs its own thread while this one goes on to
    // read.
    std::thread writer([&] { runDrainWriter(queue, fds[1], shutdown, log); });
    std::string expected;
    for (std::uint32_t i = 1; i <= 50; ++i) {
        auto record = i % 10 == 0 ? makeGapMarker(i)
                                  : std::vector<std::uint8_t>(audioRecordBytes(i), static_cast<std::uint8_t>(i));
        if (i % 10 != 0)
            putLittleEndianU32(record.data(), i);
        // Copied before the push, which moves the record away.
        expected.append(record.begin(), record.end());
        queue.push(std::move(record));
    }
    queue.close();
    std::string got;
    char buffer[65536];
    // Counts bytes instead of waiting for end of file: the write end stays open until after the
    // join, so a further read would block.
    while (got.size() < expected.size()) {
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        got.append(buffer, static_cast<std::size_t>(n));
    }
    writer.join();
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(shutdown.load(), 0);
}

// Both cases fail on the first write. A pipe whose reader has gone ends the writer silently, while
// a bad descriptor leaves one log line; either way the shutdown flag is raised.
TEST(DrainWriter, AFailedWriteStopsEverythingAndOnlyUnusualErrorsAreLogged) {
    struct Case {
        bool closedReader;
        std::size_t logLines;
    } const cases[] = {{true, 0}, {false, 1}};
    for (const auto& c : cases) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // Without this, writing to a pipe with no reader would kill the test process instead of
        // failing with EPIPE.
        signal(SIGPIPE, SIG_IGN);
        close(fds[0]);
        if (!c.closedReader) {
            close(fds[1]);
            fds[1] = 1000;  // not open: EBADF
        }
        BlockQueue queue;
        std::atomic<int> shutdown{0};
        LineCollector log;
        queue.push(makeGapMarker(5));
        queue.push(makeGapMarker(6));
        std::thread writer([&] { runDrainWriter(queue, fds[1], shutdown, log); });
        writer.join();  // ends by itself: the queue was never closed
        EXPECT_EQ(shutdown.load(), 1);
        ASSERT_EQ(log.lines.size(), c.logLines);
        if (c.logLines == 1) {
            EXPECT_EQ(log.lines[0], "[ring-drain] write errno=9 (Bad file descriptor)");
        }
        // In the other case the write end is already closed and fds[1] holds 1000.
        if (c.closedReader)
            close(fds[1]);
    }
}

}  // namespace
}  // namespace ravelto::ring
