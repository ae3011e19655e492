// The audio thread plays collaborators' files while the message thread keeps
// changing the list (loads, replaces, the testimony, files that played out
// taken off, finished ones let go, reclaiming old lists): no block of a
// playing file is ever skipped, and nothing the audio thread reads is freed
// under it (AddressSanitizer and ThreadSanitizer say).

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "audio/ReceivePlayer.h"

namespace {

std::shared_ptr<ravelto::audio::ReceiveFile> fileAt(std::int64_t start, std::int64_t frames, float value,
                                                    const char* name) {
    auto file = std::make_shared<ravelto::audio::ReceiveFile>();
    file->startSample = start;
    file->sourceSampleRate = 48000;
    file->frames = frames;
    file->left.assign(std::size_t(frames), value);
    file->fileName = name;
    return file;
}

TEST(ReceivePlayerThreaded, ABusyMessageThreadNeverMakesTheAudioThreadSkipAFile) {
    constexpr int kBlock = 64;
    constexpr int kBlocks = 20000;
    ravelto::audio::ReceivePlayer player;
    // Plays under every block, from the first to the last.
    player.files().append(fileAt(0, std::int64_t(kBlock) * kBlocks, 0.25f, "steady.wav"));

    constexpr int kChanges = 1000;
    std::atomic<bool> done{false};
    std::atomic<int> changes{0};
    std::atomic<int> skipped{0};
    std::thread audio([&] {
        std::vector<float> out(kBlock);
        // At least kBlocks blocks, and on until the message thread has made
        // its changes (a loaded machine may start it late).
        for (int b = 0; b < kBlocks || changes.load() < kChanges; ++b) {
            std::fill(out.begin(), out.end(), 0.0f);
            player.play(out.data(), nullptr, kBlock, true, std::int64_t(b % kBlocks) * kBlock);
            // Other files are parked far away, so the steady one is all that sounds here.
            if (out[0] != 0.25f || out[kBlock - 1] != 0.25f)
                skipped.fetch_add(1);
        }
        done = true;
    });
    while (!done.load()) {
        // The list grows to a few hundred entries, then entries are replaced
        // in place. Silent files land where the audio thread plays, so they
        // sound, finish and are taken off or let go while it runs.
        const int n = changes.load();
        if (player.files().files().size() < 400)
            player.files().append(fileAt(1'000'000'000 + n, 256, 1.0f, "busy.wav"));
        else
            player.files().replaceActive(1'000'000'001, "busy.wav", fileAt(1'000'000'001, 256, 1.0f, "busy.wav"));
        player.files().append(fileAt(std::int64_t(n) * 7919 % kBlocks * kBlock + n % kBlock, 1, 0.0f, "short.wav"));
        (void)player.files().takeTestimony(48000.0);
        player.files().prune();
        if (n % 3 == 0)
            player.files().releaseOldestFinished();
        player.files().reclaim();
        ++changes;
    }
    audio.join();
    EXPECT_EQ(skipped.load(), 0);
    EXPECT_GE(changes.load(), kChanges);
    EXPECT_EQ(player.files().reclaim(), 0u);
}

}  // namespace
