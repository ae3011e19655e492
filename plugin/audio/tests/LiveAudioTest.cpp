// Live monitoring audio (AUL frames) from the companion's bytes into the
// monitor ring, the way the bridge's reactor thread runs it.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "audio/LiveMonitor.h"
#include "bridge/BridgeReceivePath.h"
#include "bridge/FrameBuilders.h"

namespace {

using ravelto::bridge::BridgeReceiveCounters;

// Wires a receive path to a live monitor as an audible receive instance; tests change receiving
// and level afterwards. The counters are declared before the monitor because members are
// initialised in declaration order and the monitor takes them. Both path and monitor share that
// one object, so a test can read the results from either end.
struct LivePath {
    LivePath() {
        ravelto::bridge::BridgeReceiveSinks sinks;
        sinks.live = monitor;
        path = std::make_unique<ravelto::bridge::BridgeReceivePath>(std::move(sinks), counters);
        monitor->receiving = true;
        monitor->level = 1.0f;
    }
    void aul(int version, std::uint16_t channels, const std::vector<std::int16_t>& samples) {
        std::vector<std::uint8_t> frame;
        // A failed ASSERT returns from this helper only; the calling test carries on and meets its
        // own checks.
        ASSERT_TRUE(ravelto::wire::appendAulFrame(frame, version, channels, samples.data(), samples.size()));
        path->feed(frame.data(), frame.size());
    }
    std::shared_ptr<ravelto::bridge::BridgeReceiveCounters> counters = std::make_shared<BridgeReceiveCounters>();
    std::shared_ptr<ravelto::audio::LiveMonitor> monitor = std::make_shared<ravelto::audio::LiveMonitor>(counters);
    std::unique_ptr<ravelto::bridge::BridgeReceivePath> path;
};

TEST(LiveAudio, FramesReachTheRingOnlyForAnAudibleReceiveInstance) {
    struct Case {
        const char* name;
        bool receiving;
        float level;
        int buffered;        // frames in the ring afterwards
        std::uint64_t live;  // liveFramesReceived
    };
    const Case cases[] = {
        {"send instance: consumed, nothing counted", false, 1.0f, 0, 0},
        {"silent monitor: counted, nothing buffered", true, 0.0f, 0, 512},
        {"monitor at the mute threshold", true, 0.001f, 0, 512},
        {"audible receive", true, 0.8f, 512, 512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LivePath p;
        p.monitor->receiving = c.receiving;
        p.monitor->level = c.level;
        // 1024 interleaved values over two channels make 512 frames, the number expected in the
        // table.
        p.aul(2, 2, std::vector<std::int16_t>(1024, 100));
        EXPECT_EQ(p.monitor->ring.available(), c.buffered);
        EXPECT_EQ(p.monitor->framesReceived.load(), c.live);
        EXPECT_EQ(p.counters->monitorOverflow.load(), 0u);
        // The frame must be consumed whole even when nothing is played, or its remaining bytes
        // would stand in front of the next frame.
        EXPECT_EQ(p.path->pendingBytes(), 0u);
    }
}

TEST(LiveAudio, AFullRingTakesWhatFitsAndCountsTheTail) {
    LivePath p;
    std::vector<float> filler(65000, 0.0f);
    // Leaves room for 65,535 - 65,000 = 535 samples, fewer than the 1024 about to arrive.
    ASSERT_EQ(p.monitor->ring.write(filler.data(), filler.data(), 65000), 65000);
    std::vector<std::int16_t> samples(1024);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::int16_t(i);
    p.aul(1, 1, samples);
    EXPECT_EQ(p.monitor->ring.available(), 65535);  // the most the ring holds
    // 1024 - 535 = 489 did not fit. The received count below covers just the 535 that were stored,
    // whereas a muted monitor counts the whole frame although it stores nothing.
    EXPECT_EQ(p.counters->monitorOverflow.load(), 489u);
    EXPECT_EQ(p.monitor->framesReceived.load(), 535u);
    // The head of the frame was kept, the tail dropped.
    std::vector<float> out(65535, 0.0f);
    ASSERT_EQ(p.monitor->ring.play(out.data(), nullptr, 65535, 1.0f), 65535);
    EXPECT_FLOAT_EQ(out[65000], 0.0f);
    // Index 65,534 is 534 places after the filler, so it holds the last sample that fitted, scaled
    // by 32767.
    EXPECT_FLOAT_EQ(out[65534], 534.0f / 32767.0f);
}

TEST(LiveAudio, ChannelsAndPartialSamplesFollowTheFrameLayout) {
    struct Case {
        const char* name;
        int version;
        std::uint16_t channels;
        std::vector<std::int16_t> samples;
        int frames;
        float left, right;  // the first frame played
    };
    // Samples are divided by 32767, so 32767 plays as exactly 1.0. The frame count is the number
    // of samples divided by the channels, rounded down: 3 samples in stereo give 1 frame, and the
    // 30 is lost.
    const Case cases[] = {
        {"mono feeds both sides", 1, 1, {32767, 0}, 2, 1.0f, 1.0f},
        {"channel count 0 is mono", 2, 0, {-32767, 0}, 2, -1.0f, -1.0f},
        {"three channels play the first two", 2, 3, {100, 200, 300, 400, 500, 600}, 2, 100 / 32767.0f, 200 / 32767.0f},
        {"an incomplete frame is dropped", 2, 2, {10, 20, 30}, 1, 10 / 32767.0f, 20 / 32767.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new path for each case, so the ring starts empty and the first frame played is the one
        // just fed.
        LivePath p;
        p.aul(c.version, c.channels, c.samples);
        ASSERT_EQ(p.monitor->ring.available(), c.frames);
        float left = 0.0f, right = 0.0f;
        p.monitor->ring.play(&left, &right, 1, 1.0f);
        EXPECT_FLOAT_EQ(left, c.left);
        EXPECT_FLOAT_EQ(right, c.right);
    }
}

TEST(LiveAudio, AFrameWithoutOneWholeSampleChangesNothing) {
    LivePath p;
    // Version 2, N = 9: the header's 8 bytes plus one byte, no whole sample.
    const std::vector<std::uint8_t> frame = {'A', 'U', 'L', 2, 9, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    // All 17 bytes go in at once: 4 of magic and version, 4 of length and the 9 announced. Such a
    // frame is consumed as valid but empty, so neither the bad-frame count nor the pending bytes
    // may rise.
    p.path->feed(frame.data(), frame.size());
    EXPECT_EQ(p.monitor->ring.available(), 0);
    EXPECT_EQ(p.monitor->framesReceived.load(), 0u);
    EXPECT_EQ(p.counters->badFrames.load(), 0u);
    EXPECT_EQ(p.path->pendingBytes(), 0u);
}

}  // namespace
