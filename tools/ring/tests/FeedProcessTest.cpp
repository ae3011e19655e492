// ring-feed as a process, against the driver simulator or a segment the
// test prepares itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "ring/RingLayout.h"
#include "ring/RingSegment.h"
#include "ring/tests/ChildProcess.h"
#include "ring/tests/RingProcesses.h"
#include "ring/tests/RingTestSupport.h"

namespace ravelto::testing {
namespace {

using ring::kMaxBlockFrames;
using ring::MappedSegment;
using ring::RingView;

// Startup output is compared with this line whole, so a change to the ring's dimensions has to be
// made here too. The sizes hang together: 66 channels of 4 bytes give frameBytes=264.
constexpr const char* kLayoutLine =
    "RVLAYOUT version=1 ringFrames=48000 numChannels=66 headerBytes=16 frameBytes=264 maxBlockFrames=4096";
// A prefix that stops before the value of driverReadHead, because some tests start with a read
// head that is not zero, such as 40 or 46000.
constexpr const char* kZeroStats =
    "RVSTATS framesReceivedFromApp=0 framesWrittenToRing=0 framesDroppedRingFull=0 ringOccupancyFrames=0 "
    "driverReadHead=";

// Returns an empty string when the file cannot be opened, so a missing capture shows up in the
// caller as a size mismatch.
std::string readFile(const std::string& path) {
    std::string contents;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        // Each pass appends just the n bytes that were read, which keeps a short last chunk from
        // dragging in old buffer contents.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            contents.append(buffer, n);
        std::fclose(file);
    }
    return contents;
}

// Each test gets its own segment name and reaches the ring through two doors: the feed's pipes,
// and a mapping of the same segment by which the test sets or checks the heads.
class FeedProcessTest : public ::testing::Test {
protected:
    // Opening creates the segment when it does not exist yet, so this works before the feed has
    // run as well as after. The check is non-fatal because a value must be returned.
    MappedSegment mapIn() {
        MappedSegment segment = MappedSegment::open(in_.c_str());
        EXPECT_TRUE(segment.mapped());
        return segment;
    }
    // Starts the feed and reads its opening lines.
    std::unique_ptr<ChildProcess> startReadyFeed() {
        // The three reads must follow the order of the output. Once they are done, the next line a
        // test reads is a later statistics line or an alert.
        auto feed = startFeed(in_.str());
        EXPECT_EQ(feed->readLine().value_or(""), kLayoutLine) << feed->stderrText();
        EXPECT_EQ(feed->readLine().value_or(""), "READY");
        EXPECT_EQ(feed->readLine().value_or("").rfind(kZeroStats, 0), 0u);
        return feed;
    }
    // A fatal failure here leaves just this helper, and the calling test runs on. The seed changes
    // the bytes, not the length of the record.
    void send(ChildProcess& feed, std::uint32_t frames, std::uint32_t seed = 1) {
        ASSERT_TRUE(feed.write(feedRecord(patternFrames(frames, seed))));
    }
    // Sends 47998 frames: with nothing consumed, one free frame remains.
    void fillToOneFree(ChildProcess& feed) {
        // 11 blocks of 4096 make 45056 frames and 2942 more make 47998. One slot of the 48000
        // stays empty by rule, so 47999 are usable and one is left.
        for (int i = 0; i < 11; ++i)
            send(feed, kMaxBlockFrames, static_cast<std::uint32_t>(i));
        send(feed, 2942);
    }
    // Sends keep-alives until a statistics line satisfies `done`, so that the
    // test knows every record sent before has been handled. Lines read on
    // the way are kept in `lines`.
    template <typename Predicate>
    bool waitForStats(ChildProcess& feed, Predicate done, std::vector<std::string>& lines) {
        const auto deadline = std::chrono::steady_clock::now() + kDefaultTimeout;
        while (std::chrono::steady_clock::now() < deadline) {
            // Statistics come at most once in 50 ms and are written while a record is handled, so
            // a single keep-alive might yield nothing. The loop sends another after each 60 ms of
            // silence, which is long enough for the next one to be due.
            if (!feed.write(feedHeaderOnly(0)))
                return false;
            while (auto line = feed.readLine(Millis(60))) {
                // The accepted line is not added to `lines`; those passed over are, alerts
                // included, so a caller can still count them.
                if (line->rfind("RVSTATS ", 0) == 0 && done(*line))
                    return true;
                lines.push_back(*line);
            }
        }
        // Reached when the time runs out; a failed write to the feed gives the same result
        // earlier.
        return false;
    }
    // Closes standard input and returns the exit status.
    int finish(ChildProcess& feed) {
        // End of input is what makes the feed write its final statistics and leave, so waiting
        // without closing would run into the timeout. The -1 cannot be mistaken for an exit
        // status.
        feed.closeStdin();
        return feed.waitExit().value_or(-1);
    }

    ScopedSegmentName in_{"feed-in"};
};

TEST_F(FeedProcessTest, KeepAlivesWriteNothingButKeepStatisticsFlowing) {
    auto feed = startReadyFeed();
    ASSERT_TRUE(feed->write(feedHeaderOnly(0)));
    // 80 ms is more than the 50 ms between statistics lines, so the second keep-alive is sure to
    // find one due.
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    ASSERT_TRUE(feed->write(feedHeaderOnly(0)));
    const auto stats = feed->readLine();
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->rfind(kZeroStats, 0), 0u) << *stats;
    EXPECT_EQ(fieldOf(*stats, "driverReadHead"), 0);
    EXPECT_EQ(fieldOf(*stats, "driverReadHeadAdvances"), 0);
    // With a driver that has not moved at all, this time runs from the feed's start.
    EXPECT_GE(fieldOf(*stats, "msSinceDriverAdvanced"), 50);

    EXPECT_EQ(finish(*feed), 0);
    EXPECT_EQ(feed->readLine().value_or("").rfind(kZeroStats, 0), 0u);  // the final statistics
    EXPECT_NE(feed->stderrText().find("[ring-feed] exit: framesAccepted=0 framesDropped=0"), std::string::npos);
    MappedSegment segment = mapIn();
    // Keep-alives carry no frames, so the write head stays at 0, while the version shows that the
    // feed stamped the new segment at startup.
    EXPECT_EQ(RingView(segment.base()).loadWriteHead(), 0u);
    EXPECT_EQ(RingView(segment.base()).loadVersion(), 1u);
}

TEST_F(FeedProcessTest, Accepts4096FramesAndEndsWithStatus1At4097) {
    auto feed = startReadyFeed();
    send(*feed, kMaxBlockFrames);
    // The header is sent without frames: the feed has to refuse on the count alone, not wait for
    // 4097 frames that will not come.
    ASSERT_TRUE(feed->write(feedHeaderOnly(kMaxBlockFrames + 1)));
    EXPECT_EQ(feed->waitExit(), 1);
    const std::string log = feed->stderrText();
    EXPECT_NE(log.find("[ring-feed] PROTOCOL ERROR: blockFrames=4097 > max=4096"), std::string::npos) << log;
    // A protocol error ends the process without the usual closing summary.
    EXPECT_EQ(log.find("exit:"), std::string::npos);
    MappedSegment segment = mapIn();
    // The full-sized block before the error stays in the ring, and the refused one adds nothing.
    EXPECT_EQ(RingView(segment.base()).loadWriteHead(), kMaxBlockFrames);
}

TEST_F(FeedProcessTest, ABlockOfExactlyTheFreeSpaceFitsAndOneFrameMoreIsDiscardedWhole) {
    auto feed = startReadyFeed();
    fillToOneFree(*feed);
    // The write head must stay at 47998 when this block is discarded. Had one of its two frames
    // been written, the single frame sent next would no longer fit.
    send(*feed, 2);  // one more than free
    const auto alert = feed->readLineContaining("RVALERT");
    EXPECT_EQ(alert.value_or(""),
              "RVALERT halIn.firstRingFullDiscard=1 halIn.freeFrames=1 halIn.driverReadHeadAdvances=0");
    send(*feed, 1);  // exactly the free space
    EXPECT_EQ(finish(*feed), 0);
    EXPECT_NE(feed->stderrText().find("[ring-feed] exit: framesAccepted=47999 framesDropped=2 "), std::string::npos)
        << feed->stderrText();
    EXPECT_NE(feed->stderrText().find("[ring-feed] FIRST ring-full discard: 2 frames dropped (free=1 writeHead=47998 "
                                      "readHead=0 driverReadHeadAdvances=0)"),
              std::string::npos);
    MappedSegment segment = mapIn();
    // Write head 47999 with read head 0 is a full ring: 47998 + 1 accepted, the 2 discarded frames
    // left out.
    EXPECT_EQ(RingView(segment.base()).loadWriteHead(), 47999u);
}

TEST_F(FeedProcessTest, AStalledDriverIsReportedOnceAndItsRecoveryToo) {
    // The simulator starts with its input side stalled, so the read head stays at 0 until the
    // resume command below.
    auto sim = startSim({"--in", in_.str(), "--stall-in"});
    auto feed = startReadyFeed();
    // Taken after READY has been read, hence later than the moment from which the feed times the
    // driver. Waiting 1100 ms from here therefore covers the full second the feed requires.
    const auto ready = std::chrono::steady_clock::now();
    std::vector<std::string> lines;
    fillToOneFree(*feed);
    send(*feed, kMaxBlockFrames);
    // `lines` goes into each of these reads so that the count at the end can look at the output
    // passed over on the way.
    const auto first = feed->readLineContaining("halIn.firstRingFullDiscard=1", kDefaultTimeout, &lines);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "RVALERT halIn.firstRingFullDiscard=1 halIn.freeFrames=1 halIn.driverReadHeadAdvances=0");

    // A discard a full second after the driver last moved reports the stall;
    // further discards do not repeat it.
    std::this_thread::sleep_until(ready + std::chrono::milliseconds(1100));
    send(*feed, kMaxBlockFrames);
    // This second block meets the same stall and must not raise another alert.
    send(*feed, kMaxBlockFrames);
    const auto stall = feed->readLineContaining("halIn.stall=1", kDefaultTimeout, &lines);
    ASSERT_TRUE(stall);
    EXPECT_GE(fieldOf(*stall, "halIn.msSinceDriverAdvanced"), 1000);
    EXPECT_EQ(stall->rfind("RVALERT halIn.stall=1 halIn.reason=driver-not-consuming halIn.msSinceDriverAdvanced=", 0),
              0u);
    // One block was discarded before the sleep and two after it: 3 * 4096 = 12288 frames. The
    // driver may resume only once all three are counted, or a block still waiting in the pipe
    // could fit and change the total in the recovery alert.
    ASSERT_TRUE(waitForStats(
        *feed, [](const std::string& s) { return fieldOf(s, "framesDroppedRingFull") == 3 * kMaxBlockFrames; }, lines));

    simCommand(*sim, "resume in");
    // The read head must have moved before the next block is sent, since the feed learns of a
    // recovery from that head while handling a record.
    waitForSimStatus(*sim, [](const std::string& s) { return fieldOf(s, "consumedIn") > 0; });
    send(*feed, 1);
    const auto recovered = feed->readLineContaining("halIn.recovered=1", kDefaultTimeout, &lines);
    EXPECT_EQ(recovered.value_or(""), "RVALERT halIn.recovered=1 halIn.framesDroppedRingFull=12288");

    EXPECT_EQ(finish(*feed), 0);
    // The process has ended, so this reads what is left in the pipe up to its end and the count
    // covers the final output too.
    while (auto line = feed->readLine())
        lines.push_back(*line);
    // The alert held in `stall` is counted by itself; the loop adds repeats found among the
    // collected lines.
    std::size_t stalls = stall ? 1 : 0;
    for (const auto& line : lines)
        stalls += line.find("halIn.stall=1") != std::string::npos;
    EXPECT_EQ(stalls, 1u);
    EXPECT_NE(feed->stderrText().find("[ring-feed] HAL-IN STALL: driver readHead frozen at 0 for "), std::string::npos);
}

TEST_F(FeedProcessTest, StartUpSettlesHeadsLeftByAnEarlierRun) {
    // The first case holds two valid heads with 100 - 40 = 60 stale frames. The write head gives
    // way because the read head belongs to the driver. In the second, 50000 lies outside the 48000
    // slots, so neither head can be relied on and both go to 0.
    struct Case {
        std::uint32_t writeHead, readHead;
        const char* log;
        std::uint32_t expectWrite, expectRead;
    } const cases[] = {
        {100, 40,
         "[ring-feed] adopting consumer cursor at startup: stale ring held 60 frames (writeHead=100 readHead=40); "
         "writeHead := readHead so the ring starts empty",
         40, 40},
        {50000, 40,
         "[ring-feed] shm heads out of contract (writeHead=50000 readHead=40 ringFrames=48000) — resetting both to 0",
         0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        {
            // The heads must be in place before the feed starts, because it settles them once, at
            // startup. The second round reuses the segment the first one left.
            MappedSegment segment = mapIn();
            RingView(segment.base()).storeWriteHead(c.writeHead);
            RingView(segment.base()).storeReadHead(c.readHead);
        }
        auto feed = startReadyFeed();
        // Standard error is a separate pipe, so having read READY does not mean that this message
        // has arrived.
        EXPECT_TRUE(feed->waitForStderr(c.log));
        // The feed is still running here, but no block has been sent, so the heads are those it
        // settled on.
        MappedSegment segment = mapIn();
        EXPECT_EQ(RingView(segment.base()).loadWriteHead(), c.expectWrite);
        EXPECT_EQ(RingView(segment.base()).loadReadHead(), c.expectRead);
        EXPECT_EQ(finish(*feed), 0);
    }
}

TEST_F(FeedProcessTest, ASegmentOfANewerLayoutIsRefusedBeforeReady) {
    {
        MappedSegment segment = mapIn();
        RingView(segment.base()).storeVersion(2);
        // The 7 is a marker: finding it unchanged at the end shows that the refusal came before
        // any settling of the heads.
        RingView(segment.base()).storeWriteHead(7);
    }
    // Started without startReadyFeed, because neither the layout line nor READY may appear. The
    // comparison of the whole output below checks that.
    auto feed = startFeed(in_.str());
    EXPECT_EQ(feed->waitExit(), 3);
    EXPECT_EQ(feed->readToEnd().value_or(""),
              "RVALERT halIn.layoutMismatch=1 halIn.segmentVersion=2 halIn.buildVersion=1\n");
    EXPECT_NE(feed->stderrText().find("FATAL shm layout mismatch on " + in_.str() +
                                      ": segment stamped version=2, this "
                                      "build is version=1. Refusing to write."),
              std::string::npos);
    MappedSegment segment = mapIn();
    EXPECT_EQ(RingView(segment.base()).loadVersion(), 2u);
    EXPECT_EQ(RingView(segment.base()).loadWriteHead(), 7u);
}

TEST_F(FeedProcessTest, FramesReachTheDriverBitExactAndInOrder) {
    {
        // Start near the end so that the blocks cross the wrap.
        MappedSegment segment = mapIn();
        // Equal heads mean an empty ring, so startup has nothing to settle. The second block
        // starts at 46001: 1999 of its frames fit before slot 48000 and the other 2097 continue at
        // slot 0.
        RingView(segment.base()).storeWriteHead(46000);
        RingView(segment.base()).storeReadHead(46000);
    }
    // The process id keeps test processes running side by side from sharing a capture file.
    const std::string capturePath = ::testing::TempDir() + "ring-feed-capture-" + std::to_string(getpid());
    auto sim = startSim({"--in", in_.str(), "--rate", "max", "--capture", capturePath});
    auto feed = startReadyFeed();

    std::string sent;
    const std::uint32_t sizes[] = {1, kMaxBlockFrames, 37, 512, 4095, 2000, 333};
    std::uint32_t total = 0;
    // Seven sizes add up to 11074 frames, so the loop ends after 19 blocks with 30889. That is
    // less than the 47999 a ring can hold, so nothing is dropped however slowly the simulator
    // reads.
    for (std::uint32_t i = 0; total < 30000; ++i) {
        const auto frames = patternFrames(sizes[i % std::size(sizes)], i);
        sent.append(frames.begin(), frames.end());
        total += sizes[i % std::size(sizes)];
        ASSERT_TRUE(feed->write(feedRecord(frames)));
        // Keep-alives between blocks must leave no trace in the captured frames.
        if (i % 3 == 0) {
            ASSERT_TRUE(feed->write(feedHeaderOnly(0)));
        }
    }
    EXPECT_EQ(finish(*feed), 0);
    EXPECT_NE(feed->stderrText().find("framesAccepted=" + std::to_string(total) + " framesDropped=0 "),
              std::string::npos)
        << feed->stderrText();

    const std::string status =
        waitForSimStatus(*sim, [&](const std::string& s) { return fieldOf(s, "consumedIn") >= total; });
    EXPECT_EQ(fieldOf(status, "consumedIn"), total);
    const std::string received = readFile(capturePath);
    // Removed before the comparisons, so that a failing one leaves no file behind.
    unlink(capturePath.c_str());
    ASSERT_EQ(received.size(), sent.size());
    // Compared as a bool because EXPECT_EQ would print both strings, about 8 MB each.
    EXPECT_TRUE(received == sent) << "captured frames differ from the frames sent";
}

TEST_F(FeedProcessTest, ASegmentThatCannotBeOpenedEndsWithStatus2) {
    // Shared memory names may not contain further slashes on Linux, so opening fails before any
    // mapping exists.
    auto feed = startFeed("/not/a/valid/name");
    EXPECT_EQ(feed->waitExit(), 2);
    // The "?" tells a read that gave no result from output that was really empty, which is what is
    // expected here.
    EXPECT_EQ(feed->readToEnd().value_or("?"), "");
    EXPECT_NE(feed->stderrText().find("[ring-feed] shm_open errno="), std::string::npos) << feed->stderrText();
}

}  // namespace
}  // namespace ravelto::testing
