// Where the punch lies, from a witness fed block by block the way the audio
// path feeds it (48 kHz, 512-frame blocks, 120 bpm in 4/4).

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "takes/watch/EdgeBodies.h"
#include "takes/watch/PunchClassifier.h"
#include "takes/watch/PunchWitnessRegistry.h"

namespace ravelto::takes {
namespace {

constexpr double kRate = 48'000.0;
constexpr int kBlock = 512;
constexpr std::int64_t kBlockNs = 10'666'666;  // 512 frames at 48 kHz
constexpr std::int64_t kBar = 96'000;          // frames of one 4/4 bar at 120 bpm

// A host transport stepped one block at a time into a witness.
struct Transport {
    witnesses::PunchWitnessFeed feed;
    std::int64_t nowNs = 5'000'000'000;
    std::int64_t position = 0;
    bool recording = false;  // what the host's playhead says

    void block(bool playing) {
        witnesses::PlayheadInfo info;
        info.hasPosition = info.hasTimeInSamples = info.hasPpqPosition = info.hasBpm = info.hasTimeSignature = true;
        info.timeInSamples = position;
        info.ppqPosition = double(position) / 24'000.0;
        info.bpm = 120.0;
        info.isPlaying = playing;
        info.isRecording = recording;
        feed.onBlock(info, kBlock, nowNs);
        nowNs += kBlockNs;
        if (playing)
            position += kBlock;
    }
    void park(std::int64_t at, int blocks) {
        position = at;
        for (int i = 0; i < blocks; ++i)
            block(false);
    }
    // Rolls; returns the steady time of the first rolling block.
    std::int64_t roll(int blocks) {
        const std::int64_t start = nowNs;
        for (int i = 0; i < blocks; ++i)
            block(true);
        return start;
    }
    witnesses::PunchWitness witness() const {
        witnesses::PunchWitness w;
        EXPECT_TRUE(feed.read(w));
        return w;
    }
};

PunchContext contextAt(std::int64_t nowNs, std::int64_t btnRise) {
    PunchContext c;
    c.nowNs = nowNs;
    c.blockSize = kBlock;
    c.sampleRate = kRate;
    c.btnRise = btnRise;
    return c;
}

TEST(PunchWitness, AHostWithoutPositionsLeavesThePunchUnknown) {
    witnesses::PunchWitness stale;  // never fed
    RecordingMeta meta;
    applyPunchResult(meta, classifyPunch(stale, contextAt(1'000'000'000, -1), std::nullopt));
    EdgeJson body = EdgeJson::object();
    rvAddPunchFields(body, meta);
    EXPECT_EQ(body, (EdgeJson{{"punchSource", "none"}, {"punchToleranceFrames", "0"}}));
}

TEST(PunchWitness, ParkedAndRolledIntoRecordingPunchesAtThePark) {
    Transport t;
    t.park(480'000, 20);
    const std::int64_t rollTime = t.roll(10);  // recording seen 100 ms into the roll
    const std::int64_t btnRise = rollTime + 100'000'000;
    const witnesses::PunchWitness w = t.witness();
    EXPECT_NEAR(double(w.lastPos - 480'000), 4'800.0, kBlock);

    RecordingMeta meta;
    const PunchResult r = classifyPunch(w, contextAt(btnRise, btnRise), std::nullopt);
    applyPunchResult(meta, r);
    EXPECT_EQ(meta.punchSource, "host-parked");
    EXPECT_EQ(meta.punchSamples, 480'000);
    EXPECT_EQ(meta.rollStartSamples, 480'000);
    EXPECT_EQ(meta.countInFrames, 0);
    EXPECT_EQ(meta.punchToleranceFrames, 0);
    EXPECT_EQ(r.tolerance, 5'312);
}

TEST(PunchWitness, AParkThatJumpedBackByACountInPunchesAtTheFirstPark) {
    Transport t;
    t.park(960'000, 30);        // the punch point
    t.park(960'000 - kBar, 3);  // back by one bar
    const std::int64_t rollTime = t.roll(8);
    const witnesses::PunchWitness w = t.witness();
    RecordingMeta meta;
    const PunchResult r = classifyPunch(w, contextAt(rollTime + 90'000'000, rollTime + 20'000'000), std::nullopt);
    applyPunchResult(meta, r);
    EXPECT_EQ(meta.punchSource, "host-parked");
    EXPECT_EQ(meta.punchSamples, 960'000);
    EXPECT_EQ(meta.rollStartSamples, 960'000 - kBar);
    EXPECT_EQ(meta.countInFrames, kBar);
    EXPECT_TRUE(r.gridFit);
    EXPECT_STREQ(r.gridKind, "ppq");
}

TEST(PunchWitness, ACountInFarBeforeTheRecordFlagIsNotTrustedAsHostParked) {
    Transport t;
    t.park(960'000, 30);
    t.park(960'000 - kBar, 3);
    const std::int64_t rollTime = t.roll(8);
    // The host raised its record flag only two seconds after the roll.
    const PunchResult r =
        classifyPunch(t.witness(), contextAt(rollTime + 90'000'000, rollTime + 2'000'000'000), std::nullopt);
    EXPECT_EQ(r.countIn, 0);
    EXPECT_EQ(r.punch, 960'000 - kBar);  // the park the roll started from, not the punch point
}

TEST(PunchWitness, ATenBarCountInIsNotACountIn) {
    // 4/4: the limit is six bars (24 quarter notes).
    EXPECT_FALSE(isCountInSized(40.0, 4, 4, 10 * kBar, 120.0, kRate, kBlock));
    EXPECT_TRUE(isCountInSized(24.0, 4, 4, 6 * kBar, 120.0, kRate, kBlock));
    EXPECT_FALSE(isCountInSized(0.0, 4, 4, 10 * kBar, 120.0, kRate, kBlock));  // by frames alone
    EXPECT_TRUE(isCountInSized(0.0, 0, 0, 6 * kBar, 120.0, kRate, kBlock));    // unknown signature: 24
    EXPECT_FALSE(isCountInSized(0.0, 4, 4, 0, 0.0, kRate, kBlock));            // nothing to size it by

    Transport t;
    t.park(2'000'000, 30);
    t.park(2'000'000 - 10 * kBar, 3);
    const std::int64_t rollTime = t.roll(8);
    const PunchResult r = classifyPunch(t.witness(), contextAt(rollTime + 90'000'000, rollTime), std::nullopt);
    EXPECT_EQ(r.countIn, 0);
    EXPECT_NE(r.punch, 2'000'000);
}

struct GridCase {
    const char* what;
    double ppqSpan;
    std::int64_t frames;
    bool onGrid;
    const char* kind;
};

TEST(PunchWitness, CountInsOnABarOrABeatAreOnTheGrid) {
    const GridCase cases[] = {
        {"one bar by ppq", 4.0, kBar, true, "ppq"},
        {"one beat by ppq", 1.0, kBar / 4, true, "ppq"},
        {"a beat and a half", 1.5, kBar * 3 / 8, false, "ppq"},
        {"ppq disagreeing with the frames", 4.0, kBar / 2, true, "samples"},
        {"two bars by frames", 0.0, 2 * kBar, true, "samples"},
        {"a beat and two frames", 0.0, kBar / 4 + 2, true, "samples"},
        {"a beat and ten frames", 0.0, kBar / 4 + 10, false, "samples"},
        {"nothing known", 0.0, 0, false, "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const char* kind = "";
        double value = 0.0;
        EXPECT_EQ(countInOnGrid(c.ppqSpan, 4, 4, c.frames, 120.0, kRate, kBlock, kind, value), c.onGrid);
        EXPECT_STREQ(kind, c.kind);
    }
}

TEST(PunchWitness, ARollingEdgeKeepsItsFirstPunch) {
    Transport t;
    t.park(480'000, 20);
    const std::int64_t rollTime = t.roll(60);
    const witnesses::PunchWitness w = t.witness();
    RecordingMeta meta;
    applyPunchResult(meta, classifyPunch(w, contextAt(rollTime + 600'000'000, rollTime + 600'000'000), 500'000));
    EXPECT_EQ(meta.punchSource, "rolling-edge");
    EXPECT_EQ(meta.punchSamples, 500'000);
    EXPECT_EQ(meta.rollStartSamples, 480'000);
    EXPECT_EQ(meta.punchToleranceFrames, 5'312);
    applyPunchResult(meta, classifyPunch(w, contextAt(rollTime + 600'000'000, rollTime + 600'000'000), 510'000));
    EXPECT_EQ(meta.punchSamples, 500'000);
    // Within twice the tolerance of the roll it is not a rolling edge.
    RecordingMeta near;
    applyPunchResult(near, classifyPunch(w, contextAt(rollTime + 600'000'000, rollTime), 480'000 + 10'624));
    EXPECT_EQ(near.punchSource, "host-parked");
}

TEST(PunchWitness, WhenTheOwnersAudioIsStaleAnotherInstancesWitnessIsUsed) {
    PunchWitnessRegistry registry;
    Transport own, other;
    PunchWitnessRegistry::Registration a(registry, own.feed), b(registry, other.feed);
    own.park(0, 5);
    other.nowNs = own.nowNs + 3'000'000'000;  // the owner's audio stopped three seconds ago
    other.park(480'000, 20);
    const std::int64_t rollTime = other.roll(10);
    RecordingMeta meta;
    const PunchResult r =
        applyPunchWitness(meta, std::nullopt, registry, own.feed, contextAt(other.nowNs, rollTime + 50'000'000));
    EXPECT_TRUE(r.witnessIsOther);
    EXPECT_EQ(meta.punchSamples, 480'000);
    EXPECT_EQ(registry.size(), 2u);
}

TEST(PunchWitness, AFreshOwnWitnessIsKeptUnlessAnotherParkedClearlyLater) {
    PunchWitnessRegistry registry;
    Transport own, other;
    PunchWitnessRegistry::Registration a(registry, own.feed), b(registry, other.feed);
    own.park(100'000, 5);
    const std::int64_t ownPark = own.witness().lastParkTime;
    other.nowNs = ownPark + 20'000'000;  // parked 20 ms later: not enough
    other.park(200'000, 1);
    EXPECT_FALSE(registry.choose(own.feed, other.nowNs).other);
    other.nowNs = ownPark + 80'000'000;  // well over 50 ms later
    other.park(300'000, 1);
    EXPECT_TRUE(registry.choose(own.feed, other.nowNs).other);
}

// Where the host says it recorded, the punch is the first sample it
// flagged, exactly, whatever the parks and rolls around it looked like.
struct FlagCase {
    const char* what;
    std::int64_t punch;
    const char* source;
};

TEST(PunchWitness, TheFirstSampleTheHostFlaggedRecordingIsThePunch) {
    const auto measure = [](const char* what) {
        Transport t;
        const std::string w = what;
        if (w == "parked start") {
            t.park(480'000, 20);
            t.recording = true;
            t.roll(10);
        } else if (w == "punch-in while rolling") {
            t.park(200'000, 20);
            t.roll(50);
            t.recording = true;
            t.roll(10);
        } else if (w == "redo after locating back") {
            // Pass 1 recorded from 48000 and stopped at 177856; the musician
            // locates back to 96000 and records again. The parks read as a
            // count-in back from the first one, which the flag overrules.
            t.park(48'000, 20);
            t.recording = true;
            t.roll(254);
            t.recording = false;
            t.park(177'856, 20);
            t.park(96'000, 3);
            t.recording = true;
            t.roll(10);
        } else if (w == "loop recording") {
            t.park(100'000, 20);
            t.recording = true;
            for (int lap = 0; lap < 3; ++lap) {
                t.position = 100'000;
                t.roll(40);
            }
        } else if (w == "count-in the host flags from the roll") {
            t.park(960'000, 30);
            t.park(960'000 - kBar, 3);
            t.recording = true;
            t.roll(8);
        }
        PunchWitnessRegistry registry;
        PunchWitnessRegistry::Registration listed(registry, t.feed);
        RecordingMeta meta;
        applyPunchWitness(meta, std::nullopt, registry, t.feed, contextAt(t.nowNs, t.nowNs - 20'000'000));
        return meta;
    };
    for (const FlagCase c :
         {FlagCase{"parked start", 480'000, "host-flag"},
          FlagCase{"punch-in while rolling", 200'000 + 50 * kBlock, "host-flag"},
          FlagCase{"redo after locating back", 96'000, "host-flag"}, FlagCase{"loop recording", 100'000, "host-flag"},
          FlagCase{"count-in the host flags from the roll", 960'000, "host-parked"}}) {
        SCOPED_TRACE(c.what);
        const RecordingMeta meta = measure(c.what);
        EXPECT_EQ(meta.punchSamples, c.punch);
        EXPECT_EQ(meta.punchSource, c.source);
        EXPECT_EQ(meta.punchToleranceFrames, 0);
    }
}

// Tracks armed while rolling can start recording a block apart: the take
// starts at the earliest, and a track whose audio stopped long ago (its
// reading left behind) has no say.
TEST(PunchWitness, TheFlaggedPunchIsTheEarliestOverEveryFreshTrack) {
    PunchWitnessRegistry registry;
    Transport own, early, stale;
    PunchWitnessRegistry::Registration a(registry, own.feed), b(registry, early.feed), c(registry, stale.feed);
    stale.park(0, 5);
    stale.recording = true;
    stale.roll(5);  // "recording" from 0, then its host stopped calling it
    for (Transport* t : {&own, &early}) {
        t->nowNs = stale.nowNs + 3'000'000'000;
        t->park(544'000, 10);
        t->roll(1);
    }
    early.recording = true;
    early.roll(5);
    own.roll(1);
    own.recording = true;
    own.roll(4);
    RecordingMeta meta;
    applyPunchWitness(meta, std::nullopt, registry, own.feed, contextAt(own.nowNs, own.nowNs));
    EXPECT_EQ(meta.punchSamples, 544'000 + kBlock);
    EXPECT_EQ(meta.punchSource, "host-flag");

    // Once flagged, a later reading never moves the punch later, and a
    // heuristic one never replaces it; an earlier flagged one does.
    PunchResult later;
    later.source = PunchResult::HostFlag;
    later.punch = 600'000;
    applyPunchResult(meta, later);
    PunchResult guess;
    guess.source = PunchResult::RollingEdge;
    guess.punch = 700'000;
    applyPunchResult(meta, guess);
    EXPECT_EQ(meta.punchSamples, 544'000 + kBlock);
    PunchResult earlier = later;
    earlier.punch = 544'000;
    applyPunchResult(meta, earlier);
    EXPECT_EQ(meta.punchSamples, 544'000);
}

TEST(PunchWitness, TheHeldTelemetryTextSaysNoneForUnknownTimes) {
    PunchResult r;
    r.sRun = 3;
    r.sSpan = 2'500'000;
    char text[281];
    heldTelemetryText(r, text, sizeof text);
    EXPECT_STREQ(text,
                 " held=0 heldVeto=0 sRun=3 sFrames=0 sSpanUs=2500 s2rUs=none edgeSeqGap=-1 btnParkUs=none "
                 "btnRollUs=none debUs=none tickGapUs=none");
}

TEST(PunchWitness, PunchAndInputFieldsFollowTheirOrder) {
    RecordingMeta meta;
    meta.punchSamples = 10;
    meta.rollStartSamples = 5;
    meta.countInFrames = 5;
    meta.punchSource = "host-parked";
    meta.firstRollLagFrames = 7;
    EdgeJson o = EdgeJson::object();
    rvAddPunchFields(o, meta);
    rvAddInputWitnessFields(o, {true, 1, 2, 3});
    rvAddInputWitnessFields(o, {});  // absent: adds nothing
    EXPECT_EQ(o.dump(),
              R"({"punchSource":"host-parked","punchSamples":"10","countInFrames":"5","rollStartSamples":"5",)"
              R"("punchToleranceFrames":"0","firstRollLagFrames":"7","hostInputRepeatBlocks":"1",)"
              R"("hostInputLapStale":"2","hostInputZeroBlocksNearEdge":"3"})");
}

}  // namespace
}  // namespace ravelto::takes
