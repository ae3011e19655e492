#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "audio/MonitorRing.h"

// The bridge receive path writes a ramp while the audio thread plays it in
// blocks: every sample played continues the ramp (none repeated, none mixed
// between channels), with a mute in the middle that skips ahead but never
// back.
TEST(MonitorRingThreaded, AudioThreadPlaysTheRampInOrderWhileTheReceivePathWrites) {
    constexpr int kSamples = 400000;
    constexpr int kBlock = 256;
    auto ring = std::make_unique<ravelto::audio::MonitorRing>();
    std::atomic<bool> written{false}, stop{false};
    std::thread receive([&] {
        std::vector<float> left(1000), right(1000);
        int next = 1;
        while (next <= kSamples && !stop.load(std::memory_order_relaxed)) {
            const int n = std::min(1000, kSamples - next + 1);
            for (int i = 0; i < n; ++i) {
                left[std::size_t(i)] = float(next + i);
                right[std::size_t(i)] = -float(next + i);
            }
            next += ring->write(left.data(), right.data(), n);
            std::this_thread::yield();
        }
        written.store(true, std::memory_order_release);
    });

    float last = 0.0f;
    // A mute after the last sample played may have dropped the tail.
    bool mutedSinceLastPlayed = false;
    auto audio = [&] {
        int blocks = 0;
        bool skipAllowed = false;  // after a mute the ring skips what piled up
        std::vector<float> out0(kBlock), out1(kBlock);
        while (!written.load(std::memory_order_acquire) || ring->available() > 0) {
            std::fill(out0.begin(), out0.end(), 0.0f);
            std::fill(out1.begin(), out1.end(), 0.0f);
            const bool muted = ++blocks % 50 == 0;  // now and then a muted block
            skipAllowed = skipAllowed || muted;
            const int played = ring->play(out0.data(), out1.data(), kBlock, muted ? 0.0f : 1.0f);
            mutedSinceLastPlayed = mutedSinceLastPlayed || muted;
            if (played > 0)
                mutedSinceLastPlayed = false;
            for (int i = 0; i < played; ++i) {
                const float sample = out0[std::size_t(i)];
                ASSERT_EQ(out1[std::size_t(i)], -sample);
                if (skipAllowed) {
                    ASSERT_GT(sample, last);
                } else {
                    ASSERT_EQ(sample, last + 1.0f) << "a gap outside a resync";
                }
                skipAllowed = false;
                last = sample;
            }
            for (int i = played; i < kBlock; ++i)
                ASSERT_EQ(out0[std::size_t(i)], 0.0f);
        }
    };
    audio();
    stop.store(true, std::memory_order_relaxed);
    receive.join();
    if (!mutedSinceLastPlayed) {
        EXPECT_EQ(last, float(kSamples));
    }
}
