// ring-drain as a process, draining the driver simulator's audio-out ring.
// The simulator writes its counter signal, so the tests can tell exactly
// which frames arrived and which a gap marker stands for.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <optional>

#include "ring/DrainRecord.h"
#include "ring/RingLayout.h"
#include "ring/tests/ChildProcess.h"
#include "ring/tests/RingProcesses.h"
#include "ring/tests/RingTestSupport.h"

namespace ravelto::testing {
namespace {

using ring::kFrameBytes;

// What a stretch of the output stream says about the driver's frames.
struct StreamSummary {
    std::uint64_t audioFrames = 0;
    std::vector<std::uint32_t> gaps;  // dropped counts, in stream order
    std::int64_t nextFrame = 0;       // the frame number expected next
    bool contiguous = true;           // audio + gaps account for every frame, in order
    bool intact = true;               // every frame is a well-formed counter frame
    bool endsWithGap = false;
    std::vector<std::uint32_t> recordSizes;  // audio record sizes in order
};

void summarise(const std::vector<DrainRecord>& records, StreamSummary& summary) {
    for (const auto& record : records) {
        summary.endsWithGap = record.gap;
        if (record.gap) {
            summary.gaps.push_back(record.frames);
            summary.nextFrame += record.frames;
            continue;
        }
        summary.recordSizes.push_back(record.frames);
        for (std::uint32_t f = 0; f < record.frames; ++f) {
            const std::int64_t number = counterFrameNumber(record.payload.data() + std::size_t{f} * kFrameBytes);
            summary.intact = summary.intact && number >= 0;
            summary.contiguous = summary.contiguous && number == summary.nextFrame;
            summary.nextFrame = number + 1;
        }
        summary.audioFrames += record.frames;
    }
}

// The elastic window holds two 512-frame records; the pipe to the test
// takes part of a third. What comes behind them is dropped while the test
// is not reading.
constexpr const char* kSmallWindow = "300000";
constexpr std::uint32_t kFlood = 79 * 512;  // whole records only: a shorter tail would fit the window

// One record, or nullopt when none starts within `timeout`.
std::optional<DrainRecord> readRecord(ChildProcess& drain, Millis timeout) {
    std::uint8_t header[4];
    if (!drain.readExact(header, 4, timeout))
        return std::nullopt;
    DrainRecord record;
    const std::uint32_t h = ring::getLittleEndianU32(header);
    record.gap = ring::isGapMarker(h);
    record.frames = record.gap ? ring::gapMarkerFrames(h) : h;
    if (!record.gap) {
        record.payload.resize(std::size_t{h} * kFrameBytes);
        // The rest of a record follows its header at once.
        if (!drain.readExact(record.payload.data(), record.payload.size()))
            return std::nullopt;
    }
    return record;
}

class DrainProcessTest : public ::testing::Test {
protected:
    // A simulator that moves audio-out only when told to.
    std::unique_ptr<ChildProcess> startManualSim(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--out", out_.str(), "--stall-out"};
        args.insert(args.end(), extra.begin(), extra.end());
        return startSim(args);
    }
    std::unique_ptr<ChildProcess> startReadyDrain(std::vector<std::pair<std::string, std::string>> env = {}) {
        auto drain = startDrain(out_.str(), std::move(env));
        EXPECT_EQ(drain->readLine().value_or("(none)"), "READY") << drain->stderrText();
        return drain;
    }
    // Reads whole records until `frames` audio-or-gap frames are accounted for.
    std::vector<DrainRecord> readFrames(ChildProcess& drain, std::uint64_t frames) {
        std::vector<DrainRecord> records;
        std::uint64_t seen = 0;
        while (seen < frames) {
            auto record = readRecord(drain, kDefaultTimeout);
            if (!record)
                break;
            seen += record->frames;
            records.push_back(std::move(*record));
        }
        EXPECT_EQ(seen, frames);
        return records;
    }
    // Waits until the drain has emptied the ring (taken or skipped everything).
    void waitForEmptyRing(ChildProcess& sim) {
        const std::string status =
            waitForSimStatus(sim, [](const std::string& s) { return fieldOf(s, "outOccupancy") == 0; });
        ASSERT_EQ(fieldOf(status, "outOccupancy"), 0) << status;
    }

    // Makes the drain drop audio while the test is not reading, in a way
    // that leaves no room for a record until the test reads again: record A
    // blocks the writer on the full pipe (its header is read here to know it
    // is being written), records B and C fill the elastic window, and the
    // flood behind them is dropped. Returns what the stream holds of A so far.
    std::string floodWhileNotReading(ChildProcess& sim, ChildProcess& drain) {
        simCommand(sim, "produce 512");
        std::string header(4, '\0');
        EXPECT_TRUE(drain.readExact(header.data(), 4));
        simCommand(sim, "produce 512");
        simCommand(sim, "produce 512");
        simCommand(sim, "produce " + std::to_string(kFlood));
        waitForEmptyRing(sim);
        return header;
    }

    ScopedSegmentName out_{"drain-out"};
};

TEST_F(DrainProcessTest, OneFrameIsOneRecordAnd700AreSplitAt512) {
    auto sim = startManualSim();
    auto drain = startReadyDrain();
    simCommand(*sim, "produce 1");
    StreamSummary summary;
    summarise(readFrames(*drain, 1), summary);
    simCommand(*sim, "produce 700");
    summarise(readFrames(*drain, 700), summary);
    EXPECT_EQ(summary.recordSizes, (std::vector<std::uint32_t>{1, 512, 188}));
    EXPECT_TRUE(summary.contiguous && summary.intact);
    EXPECT_TRUE(summary.gaps.empty());

    drain->signal(SIGINT);
    EXPECT_EQ(drain->waitExit(), 0);
    EXPECT_NE(drain->stderrText().find("[ring-drain] exit: framesEmitted=701 framesLost=0 overrunEvents=0 "
                                       "ringNearFullPolls=0 queuedBytesHigh="),
              std::string::npos)
        << drain->stderrText();
}

TEST_F(DrainProcessTest, AStoppedReaderCostsFramesThatOneGapMarkerAccountsFor) {
    auto sim = startManualSim();
    auto drain = startReadyDrain({{"RV_RING_READER_ELASTIC_BYTES", kSmallWindow}});
    const std::string headerOfA = floodWhileNotReading(*sim, *drain);
    EXPECT_EQ(drain->stderrText().find("OVERRUN"), std::string::npos);  // reported only once audio flows again

    std::vector<DrainRecord> records(1);
    records[0].frames = ring::getLittleEndianU32(reinterpret_cast<const std::uint8_t*>(headerOfA.data()));
    ASSERT_EQ(records[0].frames, 512u);
    records[0].payload.resize(512 * kFrameBytes);
    ASSERT_TRUE(drain->readExact(records[0].payload.data(), records[0].payload.size()));

    // Read again while the driver goes on producing: first the audio that was
    // queued, then one marker, then new audio.
    std::uint64_t produced = 3 * 512 + kFlood;
    const auto hasGapThenAudio = [&records] {
        for (std::size_t i = 0; i + 1 < records.size(); ++i) {
            if (records[i].gap)
                return true;
        }
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + kDefaultTimeout;
    while (!hasGapThenAudio() && std::chrono::steady_clock::now() < deadline) {
        simCommand(*sim, "produce 100");
        produced += 100;
        while (auto record = readRecord(*drain, Millis(200)))
            records.push_back(std::move(*record));
    }
    simCommand(*sim, "produce 1000");
    produced += 1000;
    std::uint64_t accounted = 0;
    for (const auto& record : records)
        accounted += record.frames;
    for (auto& record : readFrames(*drain, produced - accounted))
        records.push_back(std::move(record));

    StreamSummary summary;
    summarise(records, summary);
    ASSERT_EQ(summary.gaps.size(), 1u);
    EXPECT_TRUE(summary.contiguous) << "a frame went missing without a marker, or was repeated";
    EXPECT_TRUE(summary.intact);
    EXPECT_EQ(summary.nextFrame, static_cast<std::int64_t>(produced));
    std::size_t gapAt = 0;
    while (!records[gapAt].gap)
        ++gapAt;
    ASSERT_GT(gapAt, 0u);
    ASSERT_LT(gapAt + 1, records.size());
    // Before the marker: audio from before the flood ended; right after it:
    // audio produced once the reader was back.
    const auto& before = records[gapAt - 1];
    EXPECT_EQ(counterFrameNumber(before.payload.data() + (before.frames - 1) * kFrameBytes), 3 * 512 - 1);
    EXPECT_GE(counterFrameNumber(records[gapAt + 1].payload.data()), 3 * 512 + kFlood);
    EXPECT_GE(summary.gaps[0], kFlood);

    const std::uint32_t dropped = summary.gaps[0];
    ASSERT_TRUE(drain->waitForStderr("OVERRUN"));
    const std::string log = drain->stderrText();
    EXPECT_EQ(countOf(log, "OVERRUN"), 1u);
    EXPECT_NE(
        log.find("[ring-drain] OVERRUN: consumer stalled beyond the elastic window (300000 bytes / 480000 frames, "
                 "bound hit: BYTES) — dropped " +
                 std::to_string(dropped) + " frames ("),
        std::string::npos)
        << log;

    drain->signal(SIGTERM);
    EXPECT_EQ(drain->readToEnd().value_or("?"), "");
    EXPECT_EQ(drain->waitExit(), 0);
    EXPECT_NE(drain->stderrText().find("framesLost=" + std::to_string(dropped) + " overrunEvents=1 "),
              std::string::npos);
}

TEST_F(DrainProcessTest, SigtermDuringAnOverrunEndsWithAFinalMarker) {
    auto sim = startManualSim();
    auto drain = startReadyDrain({{"RV_RING_READER_ELASTIC_BYTES", kSmallWindow}});
    const std::string headerOfA = floodWhileNotReading(*sim, *drain);
    drain->signal(SIGTERM);

    // The writer still delivers what was queued, then the marker for the run.
    const auto rest = drain->readToEnd();
    ASSERT_TRUE(rest);
    bool complete = false;
    StreamSummary summary;
    summarise(parseDrainStream(headerOfA + *rest, &complete), summary);
    EXPECT_TRUE(complete);
    EXPECT_TRUE(summary.contiguous && summary.intact);
    EXPECT_EQ(summary.recordSizes, (std::vector<std::uint32_t>{512, 512, 512}));
    ASSERT_EQ(summary.gaps.size(), 1u);
    EXPECT_TRUE(summary.endsWithGap);
    EXPECT_EQ(summary.gaps[0], kFlood);

    EXPECT_EQ(drain->waitExit(), 0);
    const std::string log = drain->stderrText();
    EXPECT_EQ(log.find("OVERRUN"), std::string::npos);
    EXPECT_NE(log.find("[ring-drain] exit: framesEmitted=" + std::to_string(summary.audioFrames) +
                       " framesLost=" + std::to_string(summary.gaps[0]) + " overrunEvents=1 "),
              std::string::npos)
        << log;
}

TEST_F(DrainProcessTest, AClosedReaderEndsTheDrainInOrder) {
    auto sim = startSim({"--out", out_.str()});  // real-time production
    auto drain = startReadyDrain();
    std::uint8_t header[4];
    ASSERT_TRUE(drain->readExact(header, 4));
    drain->closeStdout();
    EXPECT_EQ(drain->waitExit(), 0);
    const std::string log = drain->stderrText();
    EXPECT_NE(log.find("[ring-drain] exit: framesEmitted="), std::string::npos) << log;
    EXPECT_EQ(log.find("write errno"), std::string::npos);  // a broken pipe is the normal way out
}

TEST_F(DrainProcessTest, ARingFoundNearlyFullIsAlertedOnce) {
    auto sim = startManualSim();
    simCommand(*sim, "produce 47999");  // before the drain runs: as if it had been starved
    auto drain = startReadyDrain();
    StreamSummary summary;
    summarise(readFrames(*drain, 47999), summary);
    EXPECT_TRUE(summary.contiguous && summary.intact);
    drain->signal(SIGTERM);
    EXPECT_EQ(drain->waitExit(), 0);
    const std::string log = drain->stderrText();
    EXPECT_EQ(countOf(log, "RVALERT ring-near-full"), 1u) << log;
    EXPECT_NE(
        log.find("[ring-drain] RVALERT ring-near-full: 47999 of 48000 frames queued in shm — the drain thread was "
                 "starved; frames the driver skipped meanwhile are UNMEASURED"),
        std::string::npos);
    // 47999, 47487, ... 43391: ten polls at or above 43200.
    EXPECT_NE(log.find("ringNearFullPolls=10 "), std::string::npos) << log;
}

TEST_F(DrainProcessTest, ALayoutStampOtherThan1IsWarnedAboutOnce) {
    auto sim = startManualSim({"--out-stamp", "0"});
    auto drain = startReadyDrain();
    simCommand(*sim, "produce 10");
    readFrames(*drain, 10);
    EXPECT_EQ(drain->stderrText().find("WARNING"), std::string::npos);  // not stamped yet
    simCommand(*sim, "stamp 3");
    simCommand(*sim, "produce 10");
    readFrames(*drain, 10);
    simCommand(*sim, "stamp 7");
    simCommand(*sim, "produce 10");
    readFrames(*drain, 10);
    drain->signal(SIGTERM);
    EXPECT_EQ(drain->waitExit(), 0);
    const std::string log = drain->stderrText();
    EXPECT_EQ(countOf(log, "WARNING"), 1u) << log;
    EXPECT_NE(log.find("[ring-drain] WARNING: shm-OUT layout version 3 != expected 1 — driver/sidecar build mismatch"),
              std::string::npos);
    EXPECT_NE(log.find("framesEmitted=30 "), std::string::npos);
}

TEST_F(DrainProcessTest, EnvironmentSettingsAreAppliedOrRefused) {
    using Env = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        Env env;
        bool socket;
        std::vector<std::string> expected;
    } const cases[] = {
        {{},
         false,
         {"[ring-drain] elastic window: bytes=67108864 (64.0 MB, 5.30 s @48k) frames=480000 (120.8 MB) — the BYTE "
          "bound "
          "binds"}},
        {{{"RV_RING_READER_ELASTIC_FRAMES", "0"}, {"RV_RING_READER_ELASTIC_BYTES", "0"}},
         false,
         {"elastic window: bytes=67108864 (64.0 MB, 5.30 s @48k) frames=480000 (120.8 MB)"}},
        {{{"RV_RING_READER_ELASTIC_FRAMES", "100000000"}, {"RV_RING_READER_ELASTIC_BYTES", "12672000 B"}},
         false,
         {"elastic window: bytes=12672000 (12.1 MB, 1.00 s @48k) frames=480000 (120.8 MB)"}},
        {{{"RV_RING_READER_ELASTIC_FRAMES", "2400"}}, false, {"frames=2400 (0.6 MB)"}},
        {{{"RV_RING_READER_SNDBUF_BYTES", "16384"}}, true, {"[ring-drain] stdout SO_SNDBUF: asked 16384 got "}},
        {{{"RV_RING_READER_SNDBUF_BYTES", "8388608"}}, true, {"[ring-drain] stdout SO_SNDBUF: asked 8388608 got "}},
        {{{"RV_RING_READER_SNDBUF_BYTES", "16384"}},
         false,
         {"[ring-drain] stdout SO_SNDBUF: asked 16384, setsockopt errno=88 (Socket operation on non-socket) — kept the "
          "default"}},
        {{{"RV_RING_READER_SNDBUF_BYTES", "16383"}},
         true,
         {"[ring-drain] RV_RING_READER_SNDBUF_BYTES=16383 refused (16384..8388608 only) — stdout keeps its default "
          "buffer"}},
        {{{"RV_RING_READER_SNDBUF_BYTES", "8388609"}}, true, {"RV_RING_READER_SNDBUF_BYTES=8388609 refused"}},
        {{{"RV_RING_READER_SNDBUF_BYTES", "65536kb"}}, true, {"RV_RING_READER_SNDBUF_BYTES=65536kb refused"}},
        {{{"RV_RING_READER_SNDBUF_BYTES", std::string(40, '7')}},
         true,
         {"RV_RING_READER_SNDBUF_BYTES=" + std::string(32, '7') + " refused"}},  // cut at 32 characters
    };
    for (const auto& c : cases) {
        const std::string trace = c.env.empty() ? "(defaults)" : c.env.front().first + "=" + c.env.front().second;
        SCOPED_TRACE(trace);
        auto drain = startDrain(out_.str(), c.env, c.socket);
        EXPECT_EQ(drain->readLine().value_or(""), "READY");
        ASSERT_TRUE(drain->waitForStderr("elastic window")) << drain->stderrText();
        drain->signal(SIGTERM);
        EXPECT_EQ(drain->waitExit(), 0);
        const std::string log = drain->stderrText();
        for (const auto& line : c.expected)
            EXPECT_NE(log.find(line), std::string::npos) << log;
        if (c.socket && log.find("got ") != std::string::npos) {
            const std::size_t at = log.find(" got ");
            EXPECT_GT(std::stoll(log.substr(at + 5)), 0) << log;  // read back from the socket
            EXPECT_NE(log.find(" (C9)"), std::string::npos);
        }
    }
}

TEST_F(DrainProcessTest, ASegmentThatCannotBeOpenedEndsWithStatus2) {
    auto drain = startDrain("/not/a/valid/name");
    EXPECT_EQ(drain->waitExit(), 2);
    EXPECT_EQ(drain->readToEnd().value_or("?"), "");
    EXPECT_NE(drain->stderrText().find("[ring-drain] shm_open errno="), std::string::npos) << drain->stderrText();
}

}  // namespace
}  // namespace ravelto::testing
