// The take watch wired to a process-wide state of the test's own, fed plain
// playhead readings and buffers the way the audio path feeds it.

#include <gtest/gtest.h>

#include <vector>

#include "processor/witnesses/TransportSnapshot.h"
#include "takes/watch/TakeWatch.h"

namespace {

ravelto::PlayheadInfo rolling(std::int64_t position) {
    ravelto::PlayheadInfo info;
    info.hasPosition = true;
    info.hasTimeInSamples = true;
    info.timeInSamples = position;
    info.hasBpm = true;
    info.bpm = 96.0;
    info.isPlaying = true;
    return info;
}

TEST(TakeWatch, TheRiseOfProcessWideRecordingTakesTheTransportSnapshotOnce) {
    auto global = std::make_unique<GlobalPluginState>();
    ravelto::BreadcrumbRing<512> crumbs;
    ravelto::TakeWatch watch(&crumbs, *global);
    watch.prepare();
    std::int64_t position = 48'000;
    auto ask = [&] { return rolling(position); };
    ravelto::PlayheadSource playhead(ask);

    watch.observeBlock(playhead, rolling(position), 512, 1, crumbs);
    EXPECT_FALSE(ravelto::readTransportSnapshot(*global).captured);

    global->recording = true;  // another instance saw the take start
    position += 512;
    watch.observeBlock(playhead, rolling(position), 512, 2, crumbs);
    auto snapshot = ravelto::readTransportSnapshot(*global);
    EXPECT_TRUE(snapshot.captured);
    EXPECT_EQ(snapshot.timeInSamples, 48'512);
    EXPECT_EQ(snapshot.bpm, 96.0);

    position += 512;
    watch.observeBlock(playhead, rolling(position), 512, 3, crumbs);
    EXPECT_EQ(ravelto::readTransportSnapshot(*global).timeInSamples, 48'512);  // only at the rise
}

TEST(TakeWatch, TheFrameRateIsReportedOnlyWhileTheCloudLinkIsOpen) {
    auto global = std::make_unique<GlobalPluginState>();
    ravelto::TakeWatch watch(nullptr, *global);
    auto info = rolling(0);
    info.hasFrameRate = true;
    info.frameRateBase = 25;
    watch.observeFrameRate(info, false);
    EXPECT_EQ(watch.takePendingFrameRateCode(), -1);
    watch.observeFrameRate(info, true);
    EXPECT_EQ(watch.takePendingFrameRateCode(), 1);  // 25 fps
    EXPECT_EQ(watch.takePendingFrameRateCode(), -1);
}

TEST(TakeWatch, InputIsWatchedOnlyOnceAHistoryExists) {
    auto global = std::make_unique<GlobalPluginState>();
    ravelto::TakeWatch watch(nullptr, *global);
    std::vector<float> left(512, 0.1f), right(512, 0.1f);
    const float* channels[2] = {left.data(), right.data()};
    watch.observeInput(channels, 2, 512, 0, false, true);  // before prepare: no history, nothing counted
    EXPECT_EQ(global->sendBlocks.load(), 0u);
    watch.prepare();
    watch.observeInput(channels, 2, 512, 512, false, true);
    EXPECT_EQ(global->sendBlocks.load(), 1u);
    EXPECT_FALSE(watch.ownTakeOpen());
}

}  // namespace
