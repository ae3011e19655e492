// The receiving side of the audio path on plain buffers.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "audio/ReceivePlayer.h"

namespace {

std::shared_ptr<ravelto::audio::ReceiveFile> fileAt(std::int64_t start, std::int64_t frames, float value) {
    auto file = std::make_shared<ravelto::audio::ReceiveFile>();
    file->startSample = start;
    file->sourceSampleRate = 48000;
    file->frames = frames;
    file->left.assign(std::size_t(frames), value);
    return file;
}

TEST(ReceivePlayer, PlaysTheMonitorAndTheFilesAtTheirPlace) {
    ravelto::audio::ReceivePlayer player;
    player.setMonitorLevel(1.0f);
    std::vector<float> live(64, 0.5f);
    ASSERT_EQ(player.monitorRing().write(live.data(), live.data(), 64), 64);
    player.files().append(fileAt(1000, 100, 0.25f));

    std::vector<float> left(64, 0.0f), right(64, 0.0f);
    player.play(left.data(), right.data(), 64, true, 980);  // the file starts 20 frames in
    EXPECT_FLOAT_EQ(left[0], 0.5f);
    EXPECT_FLOAT_EQ(left[19], 0.5f);
    EXPECT_FLOAT_EQ(left[20], 0.75f);
    EXPECT_FLOAT_EQ(right[20], 0.75f);  // a mono file plays on both sides
    EXPECT_EQ(player.lastPosition(), 980);
}

TEST(ReceivePlayer, WithoutAPositionOnlyTheMonitorPlays) {
    ravelto::audio::ReceivePlayer player;
    player.files().append(fileAt(0, 1000, 0.25f));
    std::vector<float> left(64, 0.0f);
    player.play(left.data(), nullptr, 64, false, 0);
    for (float v : left)
        EXPECT_EQ(v, 0.0f);
}

// The message thread working on the list while a block plays: the block
// plays the list it took, complete, and the next block the new one.
TEST(ReceivePlayer, AListBeingChangedNeverSilencesTheFilesAlreadyThere) {
    ravelto::audio::ReceivePlayer player;
    player.files().append(fileAt(0, 1000, 0.25f));
    std::vector<float> left(64, 0.0f);
    {
        const auto held = player.files().read();  // as if the audio thread were mid-block
        player.files().append(fileAt(0, 1000, 0.5f));
        EXPECT_EQ(player.files().reclaim(), 1u);  // the list in use stays until the block ends
        EXPECT_EQ(held->size(), 1u);
    }
    EXPECT_EQ(player.files().reclaim(), 0u);
    player.play(left.data(), nullptr, 64, true, 0);
    EXPECT_FLOAT_EQ(left[0], 0.75f);
    EXPECT_EQ(player.mixSkipped(), 0u);
}

TEST(ReceivePlayer, TestimonyReportsEachEventOnceInQueueOrder) {
    ravelto::audio::ReceivePlayer player;
    auto a = fileAt(0, 100, 0.1f);
    a->fileName = "a.wav";
    auto b = fileAt(50, 100, 0.1f);
    b->fileName = "b.wav";
    player.files().append(a);
    player.files().append(b);
    std::vector<float> out(64, 0.0f);
    player.play(out.data(), nullptr, 64, true, 0);  // a sounds from 0, b from 50
    auto events = player.files().takeTestimony(48000.0);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].fileName, "a.wav");
    EXPECT_EQ(events[0].at, 0);
    EXPECT_EQ(events[1].fileName, "b.wav");
    EXPECT_EQ(events[1].at, 50);
    EXPECT_EQ(events[1].start, 50);
    EXPECT_TRUE(player.files().takeTestimony(48000.0).empty());

    player.play(out.data(), nullptr, 64, true, 100);  // a ended at 100
    player.play(out.data(), nullptr, 64, true, 200);  // b ended at 150
    events = player.files().takeTestimony(48000.0);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, ravelto::audio::ReceiveTestimony::Event::Completed);
    EXPECT_EQ(events[0].at, 100);
    EXPECT_EQ(events[1].at, 200);
}

}  // namespace
