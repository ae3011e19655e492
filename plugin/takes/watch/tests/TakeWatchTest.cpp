// The take watch wired to a process-wide state of the test's own, fed plain
// playhead readings and buffers the way the audio path feeds it.

#include <gtest/gtest.h>

#include <vector>

#include "platform/host-ui/FakeHostUi.h"
#include "takes/watch/TakeWatch.h"
#include "takes/watch/tests/TakeTestDoubles.h"
#include "takes/witnesses/TransportSnapshot.h"

namespace {

// A playhead that rolls at 96 bpm. Fields not set here, such as the time signature and
// isRecording, keep their defaults, so a test that needs them sets them itself.
ravelto::witnesses::PlayheadInfo rolling(std::int64_t position) {
    ravelto::witnesses::PlayheadInfo info;
    info.hasPosition = true;
    info.hasTimeInSamples = true;
    info.timeInSamples = position;
    info.hasBpm = true;
    info.bpm = 96.0;
    info.isPlaying = true;
    return info;
}

TEST(TakeWatch, TheRiseOfProcessWideRecordingTakesTheTransportSnapshotOnce) {
    auto global = std::make_unique<ravelto::takes::SharedTakeState>();
    ravelto::diagnostics::BreadcrumbRing<512> crumbs;
    ravelto::TakeWatch watch(&crumbs, *global);
    watch.prepare();
    std::int64_t position = 48'000;
    auto ask = [&] { return rolling(position); };
    ravelto::witnesses::PlayheadSource playhead(ask);

    watch.observeBlock(playhead, rolling(position), 512, 1, crumbs);
    EXPECT_FALSE(ravelto::witnesses::readTransportSnapshot(*global).captured);

    // Setting the flag by hand leaves the snapshot's writer claim as the fresh state has it, still
    // free for this watch to take.
    global->recording = true;  // another instance saw the take start
    // The block that first sees the flag starts at 48000 + 512 = 48512, which is the position the
    // snapshot must hold.
    position += 512;
    watch.observeBlock(playhead, rolling(position), 512, 2, crumbs);
    auto snapshot = ravelto::witnesses::readTransportSnapshot(*global);
    EXPECT_TRUE(snapshot.captured);
    EXPECT_EQ(snapshot.timeInSamples, 48'512);
    EXPECT_EQ(snapshot.bpm, 96.0);

    // The flag is still up, so this block is no rise; a second capture would have stored 49024.
    position += 512;
    watch.observeBlock(playhead, rolling(position), 512, 3, crumbs);
    EXPECT_EQ(ravelto::witnesses::readTransportSnapshot(*global).timeInSamples, 48'512);  // only at the rise
}

TEST(TakeWatch, TheFrameRateIsReportedOnlyWhileTheCloudLinkIsOpen) {
    auto global = std::make_unique<ravelto::takes::SharedTakeState>();
    ravelto::TakeWatch watch(nullptr, *global);
    auto info = rolling(0);
    info.hasFrameRate = true;
    info.frameRateBase = 25;
    // A code met while the link is closed is not remembered, which is why the identical reading
    // two lines on still counts as a change.
    watch.observeFrameRate(info, false);
    EXPECT_EQ(watch.takePendingFrameRateCode(), -1);
    watch.observeFrameRate(info, true);
    EXPECT_EQ(watch.takePendingFrameRateCode(), 1);  // 25 fps
    EXPECT_EQ(watch.takePendingFrameRateCode(), -1);
}

TEST(TakeWatch, InputIsWatchedOnlyOnceAHistoryExists) {
    auto global = std::make_unique<ravelto::takes::SharedTakeState>();
    ravelto::TakeWatch watch(nullptr, *global);
    std::vector<float> left(512, 0.1f), right(512, 0.1f);
    const float* channels[2] = {left.data(), right.data()};
    watch.observeInput(channels, 2, 512, 0, false, true);  // before prepare: no history, nothing counted
    EXPECT_EQ(global->sendBlocks.load(), 0u);
    watch.prepare();
    watch.observeInput(channels, 2, 512, 512, false, true);
    EXPECT_EQ(global->sendBlocks.load(), 1u);
    // Input alone opens no take: this watch has seen no record edge.
    EXPECT_FALSE(watch.ownTakeOpen());
}

// One take through the whole watch, as the audio path and the tick drive
// it: the playhead records, the start goes out with its anchor pending, the
// block that sees the take start captures the anchor, the tick sends the
// revision, and the stop goes out three times.
TEST(TakeWatch, APassOfThePlayheadBecomesOneTakeWithItsAnchor) {
    auto global = std::make_unique<ravelto::takes::SharedTakeState>();
    ravelto::takes::testing::RecordingLink link;
    ravelto::takes::testing::RecordingLog log;
    ravelto::platform::FakeHostUi noWindows;
    noWindows.setInspectable(false);
    ravelto::takes::PunchWitnessRegistry registry;
    ravelto::takes::DetectorProcessState process;
    ravelto::diagnostics::BreadcrumbRing<512> crumbs;
    // The first argument is the identity that recordingOwner holds while this watch owns the take,
    // so the test compares the owner with the address of crumbs.
    ravelto::TakeWatch watch(&crumbs, *global,
                             ravelto::TakeWatch::Services{&link, &noWindows, &log, &registry, &process});
    watch.prepare();

    std::int64_t position = 480'000;
    bool playing = false, recording = false;
    std::int64_t nowNs = 1'000'000'000;
    auto reading = [&] {
        auto info = rolling(position);
        info.hasTimeSignature = true;
        info.isPlaying = playing;
        info.isRecording = recording;
        return info;
    };
    ravelto::witnesses::PlayheadSource playhead(reading);
    std::uint64_t callbacks = 0;
    // One audio callback of 512 frames, 10.67 ms at 48 kHz. The position moves only after the
    // watch has observed the block, so a reading gives the block's start; time passes even while
    // the playhead is parked.
    const auto block = [&] {
        watch.observeBlock(playhead, reading(), 512, nowNs, crumbs);
        ++callbacks;
        nowNs += 10'666'666;
        if (playing)
            position += 512;
    };
    // The tick comes first and its three blocks after it, so a change to playing or recording
    // reaches the watch in the blocks behind the next tick, and an edge can only come from a later
    // one. Those blocks also run after a tick that returned an edge.
    const auto tick = [&] {
        ravelto::TakeWatch::TickFacts facts;
        facts.audioCallbackCount = callbacks;
        facts.nowNs = nowNs;
        facts.sampleRate = 48'000.0;
        facts.blockSize = 512;
        facts.crumbs = &crumbs;
        watch.tickFirstRollCapture(facts);
        const auto edge = watch.tickRecord(facts);
        for (int i = 0; i < 3; ++i)
            block();
        return edge;
    };

    // The playhead stands still before it rolls, so punch and roll are both expected at 480000 and
    // the log line below reads L=0.
    for (int i = 0; i < 10; ++i)
        block();  // parked at 480000
    playing = recording = true;
    int ticks = 0;
    // The bound turns a start that never comes into a failure instead of an endless loop. The
    // count carries on into the stop loop, whose limit of 20 covers both waits.
    while (tick() != ravelto::takes::RecordDetector::Edge::Start)
        ASSERT_LT(++ticks, 10);
    EXPECT_EQ(global->recordingOwner.load(), &crumbs);
    ASSERT_EQ(link.bridgeCount("rec", 1), 1);
    EXPECT_EQ(link.bridge[0]["anchorPending"], true);
    EXPECT_EQ(link.bridge[0]["punchSource"], "host-flag");  // the host said where it recorded
    EXPECT_EQ(link.bridge[0]["punchSamples"], "480000");
    EXPECT_EQ(link.bridge[0]["punchToleranceFrames"], "0");
    EXPECT_EQ(link.trackNames, 1);
    EXPECT_EQ(log.count("PUNCH: edge — punch=480000 roll=480000 L=0 src=host-flag"), 1);
    EXPECT_EQ(log.count("T1 TRACE-PRE:"), 1);

    tick();  // the blocks after the start captured the anchor
    ASSERT_EQ(link.bridgeCount("rec-anchor"), 1);
    // The start is message 0, so index 1 is the revision only as long as nothing else crosses the
    // bridge between them.
    const auto& revision = link.bridge[1];
    // Sample positions travel as strings, hence the parsing. The exact block of the capture is
    // left open: an anchor at 482048, four blocks in, would need a lag of 2048.
    const std::int64_t anchored = std::stoll(revision["timeInSamples"].get<std::string>());
    EXPECT_GT(anchored, 480'000);
    EXPECT_EQ(revision["takeId"], watch.currentTakeId());
    EXPECT_EQ(std::stoll(revision["firstRollLagFrames"].get<std::string>()), anchored - 480'000);

    recording = false;
    while (tick() != ravelto::takes::RecordDetector::Edge::Stop)
        ASSERT_LT(++ticks, 20);
    EXPECT_FALSE(global->recording.load());
    // 70 ticks are 210 blocks, about 2.2 s: time for the stop's repeats to go out and for a
    // surplus fourth to show up.
    for (int i = 0; i < 70; ++i)
        tick();
    EXPECT_EQ(link.bridgeCount("rec", 0), 3);
    // The id must still be readable after the stop, and start, revision and stops must all carry
    // it.
    for (const auto& m : link.bridge)
        EXPECT_EQ(m["takeId"], watch.currentTakeId());
}

}  // namespace
