#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "takes/witnesses/PlayheadObserver.h"
#include "takes/witnesses/TraceWindows.h"
#include "takes/witnesses/TransportSnapshot.h"

using namespace ravelto;

// One thread plays the audio thread: runs of moving blocks from a park at a
// multiple of 1,000,000, each ending with a stop one block ahead, with the
// recording flag toggling. Another plays the tick: polls the stop-edge
// record, the pending change word, the punch witness and the traces. Every
// record read whole must describe one run; the change words must be valid.
TEST(WitnessThreaded, TickReadsWhileTheAudioThreadPublishes) {
    constexpr int kRuns = 3000;
    constexpr std::int32_t kBlock = 256;
    auto crumbs = std::make_unique<diagnostics::BreadcrumbRing<512>>();
    auto observer = std::make_unique<witnesses::PlayheadObserver>();
    auto trace = std::make_unique<witnesses::TraceWindows>();
    std::atomic<bool> done{false};
    std::atomic<bool> readerReady{false};

    std::thread audio([&] {
        while (!readerReady.load())
            std::this_thread::yield();
        std::int64_t now = 1'000'000'000;
        std::int64_t tracedPos = 0;
        auto ask = [&] {
            witnesses::PlayheadInfo p;
            p.hasPosition = true;
            p.hasTimeInSamples = true;
            p.timeInSamples = tracedPos;
            return p;
        };
        witnesses::PlayheadSource source(ask);
        for (int run = 0; run < kRuns; ++run) {
            const std::int64_t base = std::int64_t(run + 1) * 1'000'000;
            const int moving = 2 + run % 7;
            witnesses::PlayheadInfo p;
            p.hasPosition = true;
            p.hasTimeInSamples = true;
            p.isRecording = run % 3 == 0;
            p.timeInSamples = base;
            p.isPlaying = false;
            observer->observe(p, kBlock, now, *crumbs);
            now += 5'000'000;
            for (int i = 1; i <= moving; ++i) {
                p.timeInSamples = base + std::int64_t(i) * kBlock;
                p.isPlaying = true;
                observer->observe(p, kBlock, now, *crumbs);
                tracedPos = p.timeInSamples;
                trace->onBlock(source);
                now += 5'000'000;
            }
            p.timeInSamples += kBlock;
            p.isPlaying = false;
            observer->observe(p, kBlock, now, *crumbs);
            now += 5'000'000;
            // Leave the reader room to run between records now and then.
            if (run % 4 == 0)
                std::this_thread::yield();
        }
        done = true;
    });

    witnesses::StopEdgeReader reader;
    witnesses::StopEdgeReading r;
    std::uint32_t reports = 0, whole = 0, missed = 0, changes = 0;
    int polls = 0;
    readerReady = true;
    while (!done.load() || polls < 3) {
        if (done.load())
            ++polls;
        if (reader.poll(observer->stopEdges(), r)) {
            ++reports;
            missed += r.missed;
            if (!r.torn) {
                ++whole;
                const std::int64_t base = (r.record.advPos / 1'000'000) * 1'000'000;
                const std::uint32_t movingBlocks = std::uint32_t((r.record.advPos - base) / kBlock);
                EXPECT_EQ(r.record.runBlocks, movingBlocks) << r.record.advPos;
                EXPECT_EQ(r.record.closePos, r.record.advPos + r.record.advFrames);
                EXPECT_EQ(r.record.advStep, kBlock);
                EXPECT_EQ(r.record.closeFlags, witnesses::kStopEdgeNotPlaying);
            }
        }
        const std::int32_t change = observer->takePendingPlayheadChange();
        if (change != -1) {
            ++changes;
            EXPECT_TRUE(change == 0b010 || change == 0b100) << change;
        }
        witnesses::PunchWitness w;
        if (observer->punchWitness().read(w)) {
            EXPECT_GE(w.blockIndex, w.lastParkBlockIndex);
        }
        if (trace->takeTraceCount() >= witnesses::TraceWindows::kTakeTraceEntries)
            trace->armTakeTrace();
        std::array<witnesses::TraceEntry, 64> preRoll{};
        trace->copyPreRoll(preRoll);
        std::this_thread::yield();
    }
    audio.join();
    EXPECT_EQ(reports + missed, std::uint32_t(kRuns));
    EXPECT_GT(whole, 0u);
    EXPECT_GT(changes, 0u);
    EXPECT_EQ(observer->stopEdges().sequence(), std::uint32_t(kRuns));
}

// Two instances' audio threads capture the transport at once while the tick
// reads it: every read is one capture whole (its items all derive from one
// sample time), none is lost without being counted as refused, and
// transportSeq counts exactly the captures that landed.
TEST(WitnessThreaded, TransportCapturesFromTwoAudioThreadsStayWhole) {
    constexpr int kCaptures = 50000;
    auto global = std::make_unique<ravelto::takes::SharedTakeState>();
    std::atomic<int> writersLeft{2};
    std::atomic<int> landed{0};
    auto audio = [&](std::int64_t base) {
        witnesses::PlayheadInfo info;
        info.hasPosition = info.hasTimeInSamples = info.hasTimeInSeconds = info.hasPpqPosition = true;
        info.hasBpm = info.hasTimeSignature = true;
        for (int i = 0; i < kCaptures; ++i) {
            const std::int64_t t = base + i;
            info.timeInSamples = t;
            info.timeInSeconds = double(t) / 48000.0;
            info.ppqPosition = double(t) / 24000.0;
            info.bpm = double(60 + t % 100);
            info.timeSigNumerator = int(t % 7) + 1;
            info.timeSigDenominator = int(t % 5) + 1;
            if (witnesses::writeTransportSnapshot(*global, info))
                landed.fetch_add(1, std::memory_order_relaxed);
        }
        writersLeft.fetch_sub(1, std::memory_order_release);
    };
    std::thread first(audio, std::int64_t{1'000'000}), second(audio, std::int64_t{9'000'000});
    while (writersLeft.load(std::memory_order_acquire) > 0) {
        const witnesses::TransportSnapshot s = witnesses::readTransportSnapshot(*global);
        // The captured flag is raised just after the cell is published, so a
        // read in between sees a capture without the flag yet: skip it.
        if (!s.consistent || s.transportSeq == 0 || !s.captured)
            continue;
        const std::int64_t t = s.timeInSamples;
        ASSERT_EQ(s.timeInSeconds, double(t) / 48000.0);
        ASSERT_EQ(s.ppqPosition, double(t) / 24000.0);
        ASSERT_EQ(s.bpm, double(60 + t % 100));
        ASSERT_EQ(s.timeSigNumerator, std::int32_t(t % 7) + 1);
        ASSERT_EQ(s.timeSigDenominator, std::int32_t(t % 5) + 1);
    }
    first.join();
    second.join();
    const witnesses::TransportSnapshot last = witnesses::readTransportSnapshot(*global);
    EXPECT_TRUE(last.consistent);
    EXPECT_TRUE(last.captured);
    EXPECT_EQ(last.transportSeq, landed.load());
    EXPECT_EQ(std::uint64_t(landed.load()) + global->transport.refusedWrites(), 2u * kCaptures);
}
