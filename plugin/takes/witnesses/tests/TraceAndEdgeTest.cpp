#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <memory>

#include "takes/witnesses/FrameRateCode.h"
#include "takes/witnesses/GlobalRecordingEdge.h"
#include "takes/witnesses/TraceWindows.h"
#include "takes/witnesses/TransportSnapshot.h"

using namespace ravelto;

namespace {

// A playhead whose sample time is the number of the block being traced, so
// each entry tells which block wrote it; counts how often it is asked.
struct CountingPlayhead {
    std::int64_t block = 0;
    int asks = 0;
    witnesses::PlayheadInfo operator()() {
        ++asks;
        witnesses::PlayheadInfo p;
        p.hasPosition = true;
        p.hasTimeInSamples = true;
        p.timeInSamples = block;
        p.hasPpqPosition = block % 3 != 0;
        p.ppqPosition = double(block) / 4.0;
        p.isPlaying = block % 2 == 1;
        p.isRecording = block % 4 == 3;
        return p;
    }
};

}  // namespace

// Before a take the take trace is full (nothing written); the pre-roll ring
// takes every 8th block. Once armed, every second block is appended until
// 768 entries; the playhead is only asked on blocks that write.
TEST(TraceWindows, Cadence) {
    auto trace = std::make_unique<witnesses::TraceWindows>();
    CountingPlayhead host;
    witnesses::PlayheadSource source(host);

    for (host.block = 0; host.block < 100; ++host.block)
        trace->onBlock(source);
    EXPECT_EQ(trace->takeTraceCount(), witnesses::TraceWindows::kTakeTraceEntries);
    EXPECT_EQ(trace->preRollTraceIndex(), 12);
    EXPECT_EQ(host.asks, 12);

    std::array<witnesses::TraceEntry, 64> preRoll{};
    ASSERT_EQ(trace->copyPreRoll(preRoll), 12);
    for (int j = 0; j < 12; ++j)
        EXPECT_EQ(preRoll[std::size_t(j)].position, 8 * j + 7);

    trace->armTakeTrace();
    const std::int64_t armedAt = host.block;  // 100: even, so 101 is the first entry
    for (; host.block < armedAt + 2000; ++host.block)
        trace->onBlock(source);
    ASSERT_EQ(trace->takeTraceCount(), witnesses::TraceWindows::kTakeTraceEntries);
    for (std::int32_t k = 0; k < witnesses::TraceWindows::kTakeTraceEntries; ++k) {
        const witnesses::TraceEntry e = trace->takeTraceEntry(k);
        const std::int64_t b = armedAt + 1 + 2 * k;
        ASSERT_EQ(e.position, b) << k;
        EXPECT_EQ(e.ppq, b % 3 != 0 ? double(b) / 4.0 : -1.0);
        EXPECT_EQ(e.flags, (b % 2 == 1 ? witnesses::TraceEntry::kTracePlaying : 0) |
                               (b % 4 == 3 ? witnesses::TraceEntry::kTraceRecording : 0));
    }
    // 768 take entries (one every second block, every 8th shared with the
    // pre-roll), then pre-roll only.
    EXPECT_EQ(host.asks, 12 + 768 + (2000 - 1536) / 8);

    ASSERT_EQ(trace->copyPreRoll(preRoll), 64);
    const std::int64_t lastPreRoll = ((armedAt + 2000) / 8) * 8 - 1;
    for (int j = 0; j < 64; ++j)
        EXPECT_EQ(preRoll[std::size_t(j)].position, lastPreRoll - 8 * (63 - j));
}

// Re-arming while a trace fills starts it over.
TEST(TraceWindows, RearmRestarts) {
    auto trace = std::make_unique<witnesses::TraceWindows>();
    CountingPlayhead host;
    witnesses::PlayheadSource source(host);
    trace->armTakeTrace();
    for (host.block = 0; host.block < 40; ++host.block)
        trace->onBlock(source);
    EXPECT_EQ(trace->takeTraceCount(), 20);
    trace->armTakeTrace();
    EXPECT_EQ(trace->takeTraceCount(), 0);
    for (; host.block < 44; ++host.block)
        trace->onBlock(source);
    EXPECT_EQ(trace->takeTraceCount(), 2);
    EXPECT_EQ(trace->takeTraceEntry(0).position, 41);
}

TEST(TraceWindows, EntryWithoutPosition) {
    const witnesses::TraceEntry e = witnesses::TraceWindows::entryFrom(witnesses::PlayheadInfo{});
    EXPECT_EQ(e.position, -1);
    EXPECT_EQ(e.ppq, -1.0);
    EXPECT_EQ(e.flags, 0);
}

// The rise of the global recording flag writes every valid playhead item
// into the shared snapshot, once per rise, asking the playhead twice.
TEST(GlobalRecordingEdge, RiseWritesTheTransportSnapshot) {
    auto global = std::make_unique<ravelto::takes::SharedTakeState>();
    witnesses::GlobalRecordingEdge edge;
    int asks = 0;
    witnesses::PlayheadInfo answer;
    answer.hasPosition = true;
    answer.hasTimeInSamples = true;
    answer.timeInSamples = 441000;
    answer.hasTimeInSeconds = true;
    answer.timeInSeconds = 10.0;
    answer.hasPpqPosition = true;
    answer.ppqPosition = 20.5;
    answer.hasTimeSignature = true;
    answer.timeSigNumerator = 7;
    answer.timeSigDenominator = 8;
    answer.bpm = 99.0;  // not valid: the snapshot keeps its tempo
    auto ask = [&] {
        ++asks;
        return answer;
    };
    witnesses::PlayheadSource source(ask);

    EXPECT_FALSE(edge.onBlock(source, *global));
    EXPECT_EQ(asks, 0);
    edge.recordRiseCounter() = 17;
    global->recording = true;
    EXPECT_TRUE(edge.onBlock(source, *global));
    EXPECT_EQ(asks, 2);
    EXPECT_TRUE(edge.seenGlobalRecording());
    EXPECT_EQ(edge.recordRisePosition(), 441000);
    EXPECT_EQ(edge.recordRiseCounter().load(), 0);

    const witnesses::TransportSnapshot s = witnesses::readTransportSnapshot(*global);
    EXPECT_TRUE(s.captured);
    EXPECT_EQ(s.transportSeq, 1);
    EXPECT_EQ(s.timeInSamples, 441000);
    EXPECT_EQ(s.timeInSeconds, 10.0);
    EXPECT_EQ(s.ppqPosition, 20.5);
    EXPECT_EQ(s.timeSigNumerator, 7);
    EXPECT_EQ(s.timeSigDenominator, 8);
    EXPECT_EQ(s.bpm, 120.0);
    EXPECT_TRUE(edge.takeTransportLogPending());
    EXPECT_FALSE(edge.takeTransportLogPending());

    // Still recording: no new rise. A fall and a rise without a position:
    // the rise is seen but nothing is written.
    EXPECT_FALSE(edge.onBlock(source, *global));
    global->recording = false;
    EXPECT_FALSE(edge.onBlock(source, *global));
    EXPECT_FALSE(edge.seenGlobalRecording());
    global->recording = true;
    answer = witnesses::PlayheadInfo{};
    EXPECT_TRUE(edge.onBlock(source, *global));
    EXPECT_EQ(asks, 4);
    EXPECT_EQ(witnesses::readTransportSnapshot(*global).transportSeq, 1);
    EXPECT_EQ(edge.recordRisePosition(), 441000);
    EXPECT_FALSE(edge.takeTransportLogPending());
}

// One writer per recording start: the first instance to see the rise with a
// position writes the snapshot; another instance seeing the same rise leaves
// it alone, so the anchor never mixes two tracks' readings.
TEST(GlobalRecordingEdge, OnlyTheFirstInstanceSeeingTheRiseWrites) {
    auto global = std::make_unique<ravelto::takes::SharedTakeState>();
    witnesses::GlobalRecordingEdge first, second;
    witnesses::PlayheadInfo answer;
    answer.hasPosition = true;
    answer.hasTimeInSamples = true;
    answer.timeInSamples = 1000;
    auto ask = [&] { return answer; };
    witnesses::PlayheadSource source(ask);
    global->recording = true;
    EXPECT_TRUE(first.onBlock(source, *global));
    answer.timeInSamples = 1512;
    EXPECT_TRUE(second.onBlock(source, *global));
    const witnesses::TransportSnapshot s = witnesses::readTransportSnapshot(*global);
    EXPECT_EQ(s.transportSeq, 1);
    EXPECT_EQ(s.timeInSamples, 1000);
}

TEST(FrameRate, Codes) {
    struct Case {
        std::int32_t base;
        bool pullDown;
        std::int32_t code;
    };
    const Case cases[] = {
        {24, false, 0}, {25, false, 1}, {30, true, 2}, {30, false, 3}, {24, true, 3},
        {25, true, 3},  {60, false, 3}, {60, true, 3}, {0, false, 3},
    };
    for (const Case& tc : cases) {
        EXPECT_EQ(witnesses::frameRateCode(tc.base, tc.pullDown), tc.code)
            << tc.base << (tc.pullDown ? " pull-down" : "");
    }
}

// A new code is published only while the cloud link is open; the tick
// takes it once. A code seen while the link is closed is published when
// the link opens.
TEST(FrameRate, PublishedOnChangeWhileLinkOpen) {
    witnesses::FrameRateWatch watch;
    witnesses::PlayheadInfo p;
    p.hasPosition = true;
    p.hasFrameRate = true;
    p.frameRateBase = 25;
    watch.onBlock(p, false);
    EXPECT_EQ(watch.takePendingFrameRateCode(), -1);
    EXPECT_EQ(watch.lastFrameRateCode(), -1);
    watch.onBlock(p, true);
    EXPECT_EQ(watch.lastFrameRateCode(), 1);
    EXPECT_EQ(watch.takePendingFrameRateCode(), 1);
    EXPECT_EQ(watch.takePendingFrameRateCode(), -1);
    watch.onBlock(p, true);
    EXPECT_EQ(watch.takePendingFrameRateCode(), -1);
    p.frameRateBase = 30;
    p.frameRatePullDown = true;
    p.frameRateDrop = true;
    watch.onBlock(p, true);
    EXPECT_EQ(watch.takePendingFrameRateCode(), 2);
    p.hasFrameRate = false;
    p.frameRateBase = 24;
    watch.onBlock(p, true);
    EXPECT_EQ(watch.takePendingFrameRateCode(), -1);
}
