// The receiving side of the audio path on plain buffers.

#include <gtest/gtest.h>

#include <vector>

#include "processor/ReceivePlayer.h"

namespace {

// Only the left channel is filled, which is what makes the file mono.
ravelto::ReceiveFile fileAt(std::int64_t start, std::int64_t frames, float value) {
    ravelto::ReceiveFile file;
    file.startSample = start;
    file.lengthFrames = frames;
    file.left.assign(std::size_t(frames), value);
    return file;
}

TEST(ReceivePlayer, PlaysTheMonitorAndTheFilesAtTheirPlace) {
    ravelto::ReceivePlayer player;
    player.setMonitorLevel(1.0f);
    std::vector<float> live(64, 0.5f);
    ASSERT_EQ(player.monitorRing().write(live.data(), live.data(), 64), 64);
    player.withFiles([](auto& files) { files.push_back(fileAt(1000, 100, 0.25f)); });

    std::vector<float> left(64, 0.0f), right(64, 0.0f);
    // The block covers samples 980 to 1043 and the file 1000 to 1099, so the file enters at index
    // 1000 - 980 = 20, where 0.5 + 0.25 gives 0.75.
    player.play(left.data(), right.data(), 64, true, 980);  // the file starts 20 frames in
    EXPECT_FLOAT_EQ(left[0], 0.5f);
    EXPECT_FLOAT_EQ(left[19], 0.5f);
    EXPECT_FLOAT_EQ(left[20], 0.75f);
    EXPECT_FLOAT_EQ(right[20], 0.75f);  // a mono file plays on both sides
    EXPECT_EQ(player.lastPosition(), 980);
}

TEST(ReceivePlayer, WithoutAPositionOnlyTheMonitorPlays) {
    ravelto::ReceivePlayer player;
    player.withFiles([](auto& files) { files.push_back(fileAt(0, 1000, 0.25f)); });
    std::vector<float> left(64, 0.0f);
    // The file covers sample 0, so the false flag alone must keep it silent. The null right
    // channel stands for a mono output.
    player.play(left.data(), nullptr, 64, false, 0);
    for (float v : left)
        EXPECT_EQ(v, 0.0f);
}

TEST(ReceivePlayer, ABusyFileListSkipsTheFilesForTheBlockWithoutWaiting) {
    ravelto::ReceivePlayer player;
    player.withFiles([](auto& files) { files.push_back(fileAt(0, 1000, 0.25f)); });
    std::vector<float> left(64, 0.0f);
    {
        // Holding the lock here makes play find the list busy. The inner scope ends before the
        // second play, which can then mix the file.
        std::lock_guard held(player.filesLock());
        player.play(left.data(), nullptr, 64, true, 0);
    }
    EXPECT_EQ(player.mixSkipped(), 1u);
    EXPECT_EQ(left[0], 0.0f);
    player.play(left.data(), nullptr, 64, true, 0);
    EXPECT_FLOAT_EQ(left[0], 0.25f);
}

}  // namespace
