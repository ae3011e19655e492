// The sending side of the audio path on plain buffers, with the stem lane
// replaced by a recorder.

#include <gtest/gtest.h>

#include <vector>

#include "audio/StemStreamer.h"
#include "bridge/WireFormat.h"

namespace {

using ravelto::audio::StemStreamer;
using ravelto::wire::loadU32;

struct RecordingLane final : ravelto::audio::StemSink {
    bool takes = true;
    std::vector<std::vector<std::uint8_t>> frames;
    int oversized = 0;
    bool takesStems() const noexcept override { return takes; }
    void pushStem(const void* frame, std::size_t length) noexcept override {
        const auto* p = static_cast<const std::uint8_t*>(frame);
        frames.emplace_back(p, p + length);
    }
    void countOversizedStem() noexcept override { ++oversized; }
};

struct Signal {
    explicit Signal(int length) : left(std::size_t(length), 0.25f), right(std::size_t(length), -0.5f) {}
    std::vector<float> left, right;
    const float* channels[2] = {left.data(), right.data()};
};

ravelto::audio::StemStreamer::Block block(const Signal& s, int length, std::int64_t position,
                                          std::uint32_t channels = 2, std::string_view id = "Bass#a1b2") {
    return {s.channels, channels, length, position >= 0, position, false, 48000, id};
}

TEST(StemStreamer, FramesCarryConsecutiveSequencesFromTheRandomStart) {
    ravelto::audio::StemStreamer streamer(0x0FFFFFFE);  // wraps after two frames
    streamer.prepare();
    RecordingLane lane;
    Signal s(256);
    for (int b = 0; b < 4; ++b)
        streamer.stream(block(s, 256, 256 * b), lane);
    ASSERT_EQ(lane.frames.size(), 4u);
    const std::uint32_t expected[] = {0x0FFFFFFE, 0x0FFFFFFF, 0, 1};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& f = lane.frames[i];
        EXPECT_EQ(f.size(), 29u + 9u + 8u * 256u);
        EXPECT_EQ(ravelto::wire::sequenceNumberOf(loadU32(f.data() + 25 + 9)), expected[i]) << i;
    }
    EXPECT_EQ(streamer.lastSequence(), 1u);
    EXPECT_EQ(streamer.sequenceStart(), 0x0FFFFFFEu);
    EXPECT_EQ(streamer.jumps().total.load(), 0u);
    EXPECT_TRUE(streamer.hasStreamed());
}

TEST(StemStreamer, MonoBusSendsOneChannelFrames) {
    ravelto::audio::StemStreamer streamer(7);
    streamer.prepare();
    RecordingLane lane;
    Signal s(64);
    streamer.stream(block(s, 64, 0, 1), lane);
    ASSERT_EQ(lane.frames.size(), 1u);
    EXPECT_EQ(loadU32(lane.frames[0].data() + 5 + 9 + 8), 1u);  // channels
    EXPECT_EQ(lane.frames[0].size(), 29u + 9u + 4u * 64u);
}

TEST(StemStreamer, WhatIsHeldBackRefusedOrOnlyObserved) {
    ravelto::audio::StemStreamer streamer(100);
    streamer.prepare();
    RecordingLane lane;
    Signal s(70'000);

    // Before the lane takes frames (the first connection) nothing is
    // captured, not even for continuity: the block at 0 below is no jump
    // back from this one.
    lane.takes = false;
    streamer.stream(block(s, 512, 90'000), lane);
    EXPECT_TRUE(lane.frames.empty());
    EXPECT_FALSE(streamer.hasStreamed());

    lane.takes = true;
    streamer.stream(block(s, 512, 0, 2, ""), lane);  // no stem id yet
    EXPECT_EQ(streamer.heldBackBlocks(), 1u);
    EXPECT_TRUE(lane.frames.empty());

    streamer.stream(block(s, 70'000, 512), lane);  // too long for one frame
    EXPECT_EQ(lane.oversized, 1);
    EXPECT_TRUE(lane.frames.empty());

    // A block whose buffer lacks the bus's channels sends nothing, but its
    // position still counts for continuity.
    streamer.stream(block(s, 512, 70'512, 0), lane);
    streamer.stream(block(s, 512, 71'024), lane);
    EXPECT_EQ(streamer.jumps().total.load(), 0u);
    ASSERT_EQ(lane.frames.size(), 1u);
    // The refused frame used up its sequence number; the companion sees a gap, as for any lost frame.
    EXPECT_EQ(streamer.lastSequence(), 101u);
}

}  // namespace
