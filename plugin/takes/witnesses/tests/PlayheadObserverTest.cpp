#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "takes/witnesses/PlayheadObserver.h"

using namespace ravelto;

namespace {

constexpr std::int64_t kMs = 1'000'000;

witnesses::PlayheadInfo at(std::int64_t samples, bool playing, bool recording = false) {
    witnesses::PlayheadInfo p;
    p.hasPosition = true;
    p.hasTimeInSamples = true;
    p.timeInSamples = samples;
    p.isPlaying = playing;
    p.isRecording = recording;
    return p;
}

witnesses::PlayheadInfo noSampleTime(bool playing) {
    witnesses::PlayheadInfo p;
    p.hasPosition = true;
    p.isPlaying = playing;
    return p;
}

struct Fixture {
    std::unique_ptr<diagnostics::BreadcrumbRing<512>> crumbs = std::make_unique<diagnostics::BreadcrumbRing<512>>();
    witnesses::PlayheadObserver observer;
    std::int64_t now = 1'000 * kMs;
    void block(const witnesses::PlayheadInfo& info, std::int32_t n = 512) {
        observer.observe(info, n, now, *crumbs);
        now += 10 * kMs;
    }
    std::vector<diagnostics::CrumbEvent> readCrumbs() const {
        std::vector<diagnostics::CrumbEvent> out(512);
        diagnostics::CrumbReadInfo info;
        out.resize(crumbs->readSince(0, out.data(), info, false));
        return out;
    }
};

}  // namespace

// The change word carries the old and new recording flags and playing;
// only a change of the recording flag sets it, and the tick takes it once.
TEST(PlayheadObserver, PendingChangeWord) {
    struct Case {
        bool recBefore, recAfter, playingAfter;
        std::int32_t expect;
    };
    const Case cases[] = {
        {false, true, true, 0b011},  {false, true, false, 0b010}, {true, false, true, 0b101},
        {true, false, false, 0b100}, {true, true, true, -1},      {false, false, true, -1},
    };
    for (const Case& tc : cases) {
        Fixture f;
        f.block(at(0, false, tc.recBefore));
        f.observer.takePendingPlayheadChange();
        f.block(at(512, tc.playingAfter, tc.recAfter));
        EXPECT_EQ(f.observer.takePendingPlayheadChange(), tc.expect);
        EXPECT_EQ(f.observer.takePendingPlayheadChange(), -1);
        EXPECT_EQ(f.observer.playheadRecording(), tc.recAfter);
        EXPECT_EQ(f.observer.playheadPlaying(), tc.playingAfter);
    }
}

// Without a position nothing is observed; without a sample time the flags
// are, but the position is not.
TEST(PlayheadObserver, MissingPositionOrSampleTime) {
    Fixture f;
    f.block(witnesses::PlayheadInfo{});
    EXPECT_EQ(f.observer.playheadPosition(), -1);
    EXPECT_EQ(f.observer.takePendingPlayheadChange(), -1);
    witnesses::PlayheadInfo recordingNoTime = noSampleTime(true);
    recordingNoTime.isRecording = true;
    f.block(recordingNoTime);
    EXPECT_EQ(f.observer.playheadPosition(), -1);
    EXPECT_EQ(f.observer.takePendingPlayheadChange(), 0b011);
    EXPECT_EQ(f.observer.punchWitness().current().blockIndex, 0);
    f.block(at(4096, true, true));
    EXPECT_EQ(f.observer.playheadPosition(), 4096);
    EXPECT_EQ(f.observer.punchWitness().current().blockIndex, 1);
}

// How a run of moving blocks ends decides the record's reason bits.
TEST(PlayheadObserver, StopEdgeRecords) {
    struct Case {
        const char* name;
        std::vector<witnesses::PlayheadInfo> ending;  // blocks after a run at 0, 512, 1024 (512 frames)
        std::uint8_t closeFlags;
        std::int64_t closePos;
        std::uint32_t noPos;
        std::uint8_t gapClosed;
    };
    const Case cases[] = {
        {"stopped ahead", {at(1536, false)}, witnesses::kStopEdgeNotPlaying, 1536, 0, 0},
        {"stopped in place",
         {at(1024, false)},
         witnesses::kStopEdgeNotPlaying | witnesses::kStopEdgeSamePosition,
         1024,
         0,
         0},
        {"playing but stuck", {at(1024, true)}, witnesses::kStopEdgeSamePosition, 1024, 0, 0},
        {"jumped back while playing", {at(0, true)}, witnesses::kStopEdgeWentBack, 0, 0, 0},
        {"gap without positions", {witnesses::PlayheadInfo{}, noSampleTime(true), at(9000, true)}, 0, 9000, 2, 1},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        Fixture f;
        f.block(at(0, true));
        f.block(at(512, true), 512);
        f.block(at(1024, true), 256);
        EXPECT_EQ(f.observer.stopEdges().sequence(), 0u);
        for (const witnesses::PlayheadInfo& p : tc.ending)
            f.block(p);
        ASSERT_EQ(f.observer.stopEdges().sequence(), 1u);

        witnesses::StopEdgeReader reader;
        witnesses::StopEdgeReading r;
        ASSERT_TRUE(reader.poll(f.observer.stopEdges(), r));
        EXPECT_EQ(r.seq, 1u);
        EXPECT_EQ(r.missed, 0u);
        EXPECT_FALSE(r.torn);
        EXPECT_EQ(r.record.advPos, 1024);
        EXPECT_EQ(r.record.advFrames, 256);
        EXPECT_EQ(r.record.advStep, 512);
        EXPECT_EQ(r.record.stepFrames, 512);
        EXPECT_EQ(r.record.runBlocks, 2u);
        EXPECT_EQ(r.record.noPos, tc.noPos);
        EXPECT_EQ(r.record.gapClosed, tc.gapClosed);
        EXPECT_EQ(r.record.closeFlags, tc.closeFlags);
        EXPECT_EQ(r.record.closePos, tc.closePos);
        EXPECT_FALSE(reader.poll(f.observer.stopEdges(), r));
    }
}

// Two records between two reads: the reader reports the newer one and says
// it missed one.
TEST(PlayheadObserver, StopEdgeMissedBetweenReads) {
    Fixture f;
    witnesses::StopEdgeReader reader;
    witnesses::StopEdgeReading r;
    EXPECT_FALSE(reader.poll(f.observer.stopEdges(), r));
    for (std::int64_t base : {0, 100000}) {
        f.block(at(base, false));
        f.block(at(base + 512, true));
        f.block(at(base + 1024, true));
        f.block(at(base + 1024, false));
    }
    ASSERT_TRUE(reader.poll(f.observer.stopEdges(), r));
    EXPECT_EQ(r.seq, 2u);
    EXPECT_EQ(r.missed, 1u);
    EXPECT_EQ(r.record.advPos, 101024);
    EXPECT_EQ(reader.lastSeqPrinted(), 2u);
    EXPECT_FALSE(reader.poll(f.observer.stopEdges(), r));
}

// A transport toggled every 100 ms yields at most one crumb per 250 ms, each
// carrying the toggles since the previous one; only a change of the
// reported state is written, so crumbs alternate between play and stop.
TEST(PlayheadObserver, TransportCrumbsAreRateLimited) {
    struct Case {
        int togglePeriodBlocks;  // of 10 ms
        std::size_t crumbs;      // over 2 s
        std::int64_t togglesPerCrumb;
    };
    const Case cases[] = {
        {10, 7, 3},  // 100 ms: a crumb every 300 ms
        {8, 8, 3},   // 80 ms: the third toggle is 10 ms too soon, then due
        {26, 7, 1},  // 260 ms: every toggle
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.togglePeriodBlocks);
        Fixture f;
        std::int64_t pos = 0;
        std::int64_t toggles = 0;
        bool playing = false;
        for (int i = 0; i < 200; ++i) {
            const bool next = (i / tc.togglePeriodBlocks) % 2 == 1;
            if (i > 0 && next != playing)
                ++toggles;
            playing = next;
            f.block(at(pos, playing));
            pos += 480;
        }
        const std::vector<diagnostics::CrumbEvent> crumbs = f.readCrumbs();
        ASSERT_EQ(crumbs.size(), tc.crumbs);
        std::int64_t reported = 0;
        for (std::size_t i = 0; i < crumbs.size(); ++i) {
            const diagnostics::CrumbEvent& e = crumbs[i];
            EXPECT_EQ(e.event, std::uint16_t(i % 2 == 0 ? diagnostics::CrumbKind::TransportPlay
                                                        : diagnostics::CrumbKind::TransportStop));
            EXPECT_EQ(e.thread, std::uint8_t(diagnostics::CrumbThread::Audio));
            // The first change is written at once.
            EXPECT_EQ(e.b, i == 0 ? 1 : tc.togglesPerCrumb);
            reported += e.b;
            if (i > 0) {
                EXPECT_GE(e.a - crumbs[i - 1].a, 25 * 480) << "closer than 250 ms of blocks";
            }
        }
        EXPECT_LE(toggles - reported, tc.togglesPerCrumb);
    }
}

// No sample time: the crumb says so with the "no value" marker.
TEST(PlayheadObserver, TransportCrumbWithoutSampleTime) {
    Fixture f;
    f.block(noSampleTime(false));
    f.block(noSampleTime(true));
    const std::vector<diagnostics::CrumbEvent> crumbs = f.readCrumbs();
    ASSERT_EQ(crumbs.size(), 1u);
    EXPECT_EQ(crumbs[0].event, std::uint16_t(diagnostics::CrumbKind::TransportPlay));
    EXPECT_EQ(crumbs[0].a, diagnostics::kCrumbNone);
    EXPECT_EQ(crumbs[0].b, 1);
}

// A host that parks at the punch point, jumps back by a count-in and rolls:
// the witness holds both parks, the roll and the run's frames.
TEST(PlayheadObserver, PunchWitnessParksAndRoll) {
    Fixture f;
    witnesses::PlayheadInfo park = at(480000, false);
    park.hasPpqPosition = true;
    park.ppqPosition = 40.0;
    park.hasTimeSignature = true;
    park.timeSigNumerator = 3;
    park.timeSigDenominator = 4;
    park.hasBpm = true;
    park.bpm = 90.0;
    for (int i = 0; i < 3; ++i)
        f.block(park);
    const std::int64_t countInParkTime = f.now;
    witnesses::PlayheadInfo countIn = park;
    countIn.timeInSamples = 384000;
    countIn.ppqPosition = 32.0;
    countIn.isLooping = true;
    f.block(countIn);
    f.block(countIn);
    const std::int64_t rollTime = f.now;
    witnesses::PlayheadInfo roll = countIn;
    roll.isPlaying = true;
    for (int i = 0; i < 20; ++i) {
        f.block(roll);
        roll.timeInSamples += 512;
        roll.ppqPosition += 0.5;
    }
    const witnesses::PunchWitness w = f.observer.punchWitness().current();
    EXPECT_EQ(w.prevParkPos, 480000);
    EXPECT_DOUBLE_EQ(w.prevParkQ, 40.0);
    EXPECT_EQ(w.parkPos, 384000);
    EXPECT_DOUBLE_EQ(w.parkQ, 32.0);
    EXPECT_EQ(w.parkRepeatBlocks, 2);
    EXPECT_EQ(w.parkFrames, 1024);
    EXPECT_EQ(w.parkSince, countInParkTime);
    EXPECT_EQ(w.lastParkBlockIndex, 5);
    EXPECT_EQ(w.lastParkTime, rollTime - 10 * kMs);
    EXPECT_TRUE(w.loopAtPark);
    EXPECT_EQ(w.timeSigNum, 3);
    EXPECT_EQ(w.timeSigDen, 4);
    EXPECT_DOUBLE_EQ(w.bpm, 90.0);
    EXPECT_EQ(w.rollPos, 384000);
    EXPECT_DOUBLE_EQ(w.rollQ, 32.0);
    EXPECT_EQ(w.rollTime, rollTime);
    EXPECT_EQ(w.rollBlockIndex, 6);
    EXPECT_EQ(w.rollStartBlockIndex, 6);
    EXPECT_EQ(w.rollStartPos, 384000);
    EXPECT_EQ(w.rollCount, 1u);
    EXPECT_TRUE(w.loopAtRoll);
    EXPECT_TRUE(w.loopAtRollStart);
    EXPECT_EQ(w.backJumps, 0);
    // Counted while 8192 or less: 17 blocks of 512 reach 8704, then stop.
    EXPECT_EQ(w.framesSinceRollStart, 17 * 512);
    EXPECT_EQ(w.blockIndex, 25);
    EXPECT_EQ(w.lastPos, 384000 + 19 * 512);
    EXPECT_TRUE(w.lastPlaying);
    EXPECT_EQ(w.stopCount, 1u);

    witnesses::PunchWitness copy;
    EXPECT_TRUE(f.observer.punchWitness().read(copy));
    EXPECT_EQ(copy.rollPos, w.rollPos);
    EXPECT_EQ(copy.blockIndex, w.blockIndex);
}

// A backward jump early in the run re-anchors the roll; a late one does not.
TEST(PlayheadObserver, PunchWitnessEarlyBackJump) {
    Fixture f;
    f.block(at(96000, false));
    f.block(at(96000, true));
    f.block(at(96512, true));
    f.block(at(48000, true));  // the host's pre-roll wrap: early
    witnesses::PunchWitness w = f.observer.punchWitness().current();
    EXPECT_EQ(w.backJumps, 1);
    EXPECT_EQ(w.rollPos, 48000);
    EXPECT_EQ(w.rollStartPos, 96000);
    EXPECT_EQ(w.rollCount, 2u);
    for (int i = 1; i <= 20; ++i)
        f.block(at(48000 + 512 * i, true));
    f.block(at(1000, true));  // past the first 8192 frames
    w = f.observer.punchWitness().current();
    EXPECT_EQ(w.backJumps, 1);
    EXPECT_EQ(w.rollPos, 48000);
}

// Over a second without blocks while playing: the stream resumed, the old
// stop and roll are forgotten, and the run is marked as not fresh.
TEST(PlayheadObserver, PunchWitnessResumedStream) {
    Fixture f;
    f.block(at(0, false));
    f.block(at(512, true));
    f.block(at(1024, true));
    f.now += 1'000 * kMs;  // 1,010 ms after the previous block
    f.block(at(900000, true));
    const witnesses::PunchWitness w = f.observer.punchWitness().current();
    EXPECT_EQ(w.parkPos, witnesses::PunchWitness::kNoPosition);
    EXPECT_EQ(w.prevParkPos, witnesses::PunchWitness::kNoPosition);
    EXPECT_EQ(w.parkRepeatBlocks, 0);
    EXPECT_EQ(w.parkSince, -1);
    EXPECT_EQ(w.lastParkTime, -1);
    EXPECT_EQ(w.rollPos, witnesses::PunchWitness::kNoPosition);
    EXPECT_EQ(w.rollTime, -1);
    EXPECT_EQ(w.framesSinceRollStart, witnesses::PunchWitness::kResumedRunFrames);
    EXPECT_EQ(w.rollBlockIndex, 4);
    EXPECT_EQ(w.rollStartPos, 512);
    EXPECT_EQ(w.rollCount, 2u);
    EXPECT_EQ(w.lastPos, 900000);
}
