#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "takes/witnesses/InputWitness.h"

using namespace ravelto;

namespace {

constexpr std::int32_t kLap = witnesses::InputWitness::kHistorySamples;
constexpr std::int32_t kBlock = 512;
constexpr std::int32_t kBlocksPerLap = kLap / kBlock;

// Non-constant, never zero, and periodic with the given period.
float periodic(std::int64_t i, std::int64_t period) { return float(((i % period) * 7919) % 10007) / 10007.0f + 0.1f; }

struct Harness {
    std::vector<float> history = std::vector<float>(std::size_t(2 * kLap), 0.0f);
    ravelto::takes::SharedTakeState global;
    witnesses::InputWitness witness;
    std::vector<float> left, right;
    std::int64_t position = 0;
    bool hostRecording = false;
    bool sendRole = true;
    std::int32_t channels = 2;

    // Feeds one block whose samples come from `sample(absolute index, channel)`.
    witnesses::InputWitness::Outcome feed(std::int32_t n, const std::function<float(std::int64_t, int)>& sample) {
        left.assign(std::size_t(n), 0.0f);
        right.assign(std::size_t(n), 0.0f);
        for (std::int32_t i = 0; i < n; ++i) {
            left[std::size_t(i)] = sample(position + i, 0);
            right[std::size_t(i)] = sample(position + i, 1);
        }
        return again();
    }
    // Feeds the current left/right buffers (again), advancing the position.
    witnesses::InputWitness::Outcome again() {
        const float* ptrs[2] = {left.data(), right.data()};
        witnesses::InputWitness::Block b;
        b.channels = ptrs;
        b.channelCount = channels;
        b.numSamples = std::int32_t(left.size());
        b.hostPosition = position;
        b.hostRecording = hostRecording;
        b.sendRole = sendRole;
        position += b.numSamples;
        return witness.process(b, history.data(), global);
    }
    witnesses::InputWitness::Outcome feedPeriodic(std::int64_t period, std::int32_t n = kBlock) {
        return feed(n, [period](std::int64_t i, int c) { return periodic(i + 17 * c, period); });
    }
    witnesses::InputWitness::Outcome feedSilent(std::int32_t n = kBlock) {
        return feed(n, [](std::int64_t, int) { return 0.0f; });
    }
    witnesses::InputWitness::Outcome feedLoud(std::int32_t n = kBlock) {
        return feed(n, [](std::int64_t i, int) { return float(i % 97) * 0.01f + 0.5f; });
    }
};

}  // namespace

// The repeat rules: an exact copy of the previous block is only flagged; a
// block equal in all but its last sample is reported only right after a
// stale block that was not itself a repeat, and only in Send role.
TEST(InputWitness, RepeatIsReportedOnlyAfterAStaleBlock) {
    enum class Before { PlainBlock, StaleBlock, ExactCopyOfStaleBlock, StaleReportedRepeat };
    struct Case {
        const char* name;
        Before before;
        bool lastSampleDiffers;
        bool sendRole;
        bool expectExact;
        bool expectReported;
    };
    const Case cases[] = {
        {"exact copy of a plain block", Before::PlainBlock, false, true, true, false},
        {"near copy of a plain block", Before::PlainBlock, true, true, false, false},
        {"exact copy of a stale block", Before::StaleBlock, false, true, true, false},
        {"near copy of a stale block", Before::StaleBlock, true, true, false, true},
        {"near copy of a stale block, session role", Before::StaleBlock, true, false, false, false},
        {"near copy after an exact copy", Before::ExactCopyOfStaleBlock, true, true, false, false},
        {"near copy of a reported repeat that was also stale", Before::StaleReportedRepeat, true, true, false, false},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto h = std::make_unique<Harness>();
        h->sendRole = tc.sendRole;
        if (tc.before == Before::PlainBlock) {
            h->feedLoud();
            h->feedLoud();
        } else {
            for (int i = 0; i < kBlocksPerLap; ++i)
                EXPECT_FALSE(h->feedPeriodic(kLap).lapStale);
            ASSERT_TRUE(h->feedPeriodic(kLap).lapStale);
            if (tc.before == Before::ExactCopyOfStaleBlock) {
                ASSERT_TRUE(h->again().exactCopy);
            }
            if (tc.before == Before::StaleReportedRepeat) {
                // A near copy whose last sample is what the input had one
                // lap earlier: reported as a repeat and stale as well.
                const float* lapAgo = h->history.data() + (h->witness.totalWritten() + kBlock - 1) % kLap;
                h->left.back() = *lapAgo;
                h->right.back() = *(lapAgo + kLap);
                const witnesses::InputWitness::Outcome both = h->again();
                ASSERT_TRUE(both.repeatReported);
                ASSERT_TRUE(both.lapStale);
            }
        }
        const std::uint64_t reportedBefore = h->global.inputRepeatBlocks.load();
        const std::int64_t firstBefore = h->witness.counters().firstRepeatAt.load();
        const std::int64_t at = h->position;
        if (tc.lastSampleDiffers)
            h->left.back() += 1.0f;
        const witnesses::InputWitness::Outcome out = h->again();

        EXPECT_EQ(out.exactCopy, tc.expectExact);
        EXPECT_EQ(out.repeatReported, tc.expectReported);
        EXPECT_EQ(h->witness.previousRepeat(), tc.expectExact || tc.expectReported);
        EXPECT_EQ(h->witness.counters().repeatBlocks.load() - reportedBefore, tc.expectReported ? 1u : 0u);
        EXPECT_EQ(h->global.inputRepeatBlocks.load() - reportedBefore, tc.expectReported ? 1u : 0u);
        EXPECT_EQ(h->witness.counters().firstRepeatAt.load(), tc.expectReported ? at : firstBefore);
    }
}

// A single differing sample anywhere in either channel, at any block length
// and with the previous block split by the history wrap, is not an exact copy.
TEST(InputWitness, ExactCopyNeedsEverySample) {
    for (const std::int32_t length : {2, 63, 64, 100, 1000, 16384}) {
        const std::int32_t probes[] = {-1, 0, 1, 63, 64, length / 2, length - 65, length - 2, length - 1};
        for (const bool acrossWrap : {false, true}) {
            for (const std::int32_t at : probes) {
                if (at >= length || at < -1)
                    continue;
                for (const int channel : {0, 1}) {
                    SCOPED_TRACE(testing::Message() << "length " << length << (acrossWrap ? " across the wrap" : "")
                                                    << " sample " << at << " channel " << channel);
                    auto h = std::make_unique<Harness>();
                    if (acrossWrap) {
                        // The previous block will start this far before the wrap.
                        const std::uint64_t start = std::uint64_t(kLap - (length / 2 > 0 ? length / 2 : 1));
                        while (h->witness.totalWritten() + 8192 <= start)
                            h->feedLoud(8192);
                        const auto rest = std::int32_t(start - h->witness.totalWritten());
                        if (rest > 0)
                            h->feedLoud(rest);
                    }
                    h->feedLoud(length);
                    if (at >= 0)
                        (channel == 0 ? h->left : h->right)[std::size_t(at)] += 0.25f;
                    EXPECT_EQ(h->again().exactCopy, at < 0);
                }
            }
        }
    }
}

// Silent means every sample of every captured channel is zero (negative
// zero included).
TEST(InputWitness, SilenceNeedsEverySampleZero) {
    for (const std::int32_t length : {1, 2, 63, 64, 100, 1000}) {
        const std::int32_t probes[] = {-1, 0, 1, 63, 64, length / 2, length - 65, length - 2, length - 1};
        for (const std::int32_t at : probes) {
            if (at >= length || at < -1)
                continue;
            for (const int channel : {0, 1}) {
                SCOPED_TRACE(testing::Message() << "length " << length << " sample " << at << " channel " << channel);
                Harness h;
                const witnesses::InputWitness::Outcome out = h.feed(length, [&](std::int64_t i, int c) {
                    if (c == channel && i == at)
                        return 1e-30f;
                    return i % 2 == 0 ? 0.0f : -0.0f;
                });
                EXPECT_EQ(out.silent, at < 0);
            }
        }
    }
}

// Input that repeats every 131,072 samples is stale once the history has
// wrapped: every block of the second lap is reported, none of the first.
// Other periods, constant and silent input are never lap-stale.
TEST(InputWitness, LapStaleNeedsExactlyOneHistoryLength) {
    struct Case {
        const char* name;
        std::function<float(std::int64_t, int)> signal;
        std::uint64_t expectStale;
    };
    const Case cases[] = {
        {"period 131072", [](std::int64_t i, int c) { return periodic(i + 5 * c, kLap); }, kBlocksPerLap},
        {"period 131071", [](std::int64_t i, int c) { return periodic(i + 5 * c, kLap - 1); }, 0},
        {"period 65536 (half a lap)", [](std::int64_t i, int c) { return periodic(i + 5 * c, kLap / 2); },
         kBlocksPerLap},
        {"constant", [](std::int64_t, int) { return 0.25f; }, 0},
        {"every sample twice (the last two of a block equal)",
         [](std::int64_t i, int c) { return periodic((i % kLap) / 2 * 2 + 5 * c, kLap); }, 0},
        {"silence", [](std::int64_t, int) { return 0.0f; }, 0},
        {"one channel moving, other constant", [](std::int64_t i, int c) { return c == 0 ? periodic(i, kLap) : 0.5f; },
         kBlocksPerLap},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto h = std::make_unique<Harness>();
        for (int i = 0; i < kBlocksPerLap; ++i)
            EXPECT_FALSE(h->feed(kBlock, tc.signal).lapStale);
        const std::int64_t secondLap = h->position;
        for (int i = 0; i < kBlocksPerLap; ++i)
            h->feed(kBlock, tc.signal);

        EXPECT_EQ(h->witness.counters().lapStaleBlocks.load(), tc.expectStale);
        EXPECT_EQ(h->global.inputLapStaleBlocks.load(), tc.expectStale);
        EXPECT_EQ(h->global.firstLapStaleAt.load(),
                  tc.expectStale ? secondLap : ravelto::takes::SharedTakeState::kUnsetPosition);
        EXPECT_EQ(h->global.sendBlocks.load(), std::uint64_t(2 * kBlocksPerLap));
    }
}

// Blocks of odd lengths wrap the history mid-block; the test still looks
// exactly one lap back.
TEST(InputWitness, LapStaleAcrossTheHistoryWrap) {
    Harness h;
    std::uint64_t staleBlocks = 0;
    std::int64_t firstStale = -1;
    while (h.position < 2 * kLap) {
        const std::int64_t at = h.position;
        if (h.feedPeriodic(kLap, 1000).lapStale) {
            ++staleBlocks;
            if (firstStale < 0)
                firstStale = at;
        }
    }
    // The first block whose last sample lies past one lap.
    EXPECT_EQ(firstStale, (kLap / 1000) * 1000);
    EXPECT_EQ(staleBlocks, h.witness.counters().lapStaleBlocks.load());
    EXPECT_GT(staleBlocks, 130u);
}

// Silent blocks among the 64 before a record-state change and the 65 from
// it on are counted; non-silent blocks only run the countdown down.
TEST(InputWitness, NearEdgeSilenceAroundAModeChange) {
    struct Case {
        const char* name;
        int silentBefore;  // silent blocks just before the change (after loud ones)
        int loudAfter;     // loud blocks right from the change
        int silentAfter;   // then silent blocks
        std::uint64_t expect;
    };
    const Case cases[] = {
        {"silence all around", 100, 0, 100, 64 + 65},
        {"30 silent before, none after", 30, 100, 0, 30},
        {"loud then silent after", 0, 10, 100, 55},
        {"silence only after, beyond the window", 0, 65, 50, 0},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto h = std::make_unique<Harness>();
        for (int i = 0; i < 80; ++i)
            h->feedLoud();
        for (int i = 0; i < tc.silentBefore; ++i)
            h->feedSilent();
        EXPECT_EQ(h->global.inputNearEdgeSilentBlocks.load(), 0u);

        h->hostRecording = true;
        const std::int64_t changeAt = h->position;
        for (int i = 0; i < tc.loudAfter; ++i)
            h->feedLoud();
        for (int i = 0; i < tc.silentAfter; ++i)
            h->feedSilent();

        EXPECT_EQ(h->witness.counters().nearEdgeSilentBlocks.load(), tc.expect);
        EXPECT_EQ(h->global.inputNearEdgeSilentBlocks.load(), tc.expect);
        if (tc.expect > 0) {
            const std::int64_t first = tc.silentBefore > 0 ? changeAt : changeAt + tc.loudAfter * kBlock;
            EXPECT_EQ(h->global.firstNearEdgeAt.load(), first);
        }
    }
}

// The global recording flag is part of the mode; a change of either counts.
TEST(InputWitness, GlobalRecordingChangeIsAModeChange) {
    Harness h;
    for (int i = 0; i < 10; ++i)
        h.feedSilent();
    const float* ptrs[2] = {h.left.data(), h.right.data()};
    witnesses::InputWitness::Block b;
    b.channels = ptrs;
    b.channelCount = 2;
    b.numSamples = kBlock;
    b.seenGlobalRecording = true;
    b.sendRole = false;  // counted for the instance only
    const witnesses::InputWitness::Outcome out = h.witness.process(b, h.history.data(), h.global);
    EXPECT_TRUE(out.modeChanged);
    EXPECT_EQ(out.nearEdgeSilent, 10 + 1);
    EXPECT_EQ(h.witness.counters().nearEdgeSilentBlocks.load(), 11u);
    EXPECT_EQ(h.global.inputNearEdgeSilentBlocks.load(), 0u);
}

// What clears the witness: an oversized block, a missing history buffer, a
// reset asked by prepareToPlay and a change of channel count. After any of
// them the history starts over (no lap-stale until it has wrapped again).
TEST(InputWitness, ClearingStartsTheHistoryOver) {
    enum class Trigger { Block20000, NoHistory, ResetRequest, MonoBlock };
    struct Case {
        const char* name;
        Trigger trigger;
        bool triggerBlockCounted;  // reaches the Send total
    };
    const Case cases[] = {
        {"20,000-frame block", Trigger::Block20000, false},
        {"no history buffer", Trigger::NoHistory, false},
        {"reset requested", Trigger::ResetRequest, true},
        {"channel count change", Trigger::MonoBlock, true},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto h = std::make_unique<Harness>();
        for (int i = 0; i < kBlocksPerLap - 8; ++i)
            h->feedPeriodic(kLap);
        const std::uint64_t sendBefore = h->global.sendBlocks.load();
        switch (tc.trigger) {
            case Trigger::Block20000:
                EXPECT_TRUE(h->feedPeriodic(kLap, 20000).ignored);
                EXPECT_EQ(h->witness.totalWritten(), 0u);
                break;
            case Trigger::NoHistory: {
                const float* ptrs[2] = {h->left.data(), h->right.data()};
                witnesses::InputWitness::Block b;
                b.channels = ptrs;
                b.channelCount = 2;
                b.numSamples = kBlock;
                b.sendRole = true;
                EXPECT_TRUE(h->witness.process(b, nullptr, h->global).ignored);
                break;
            }
            case Trigger::ResetRequest:
                h->witness.requestReset();
                h->feedPeriodic(kLap);
                EXPECT_EQ(h->witness.totalWritten(), std::uint64_t(kBlock));
                break;
            case Trigger::MonoBlock:
                h->channels = 1;
                h->feedPeriodic(kLap);
                h->channels = 2;
                break;
        }
        EXPECT_EQ(h->global.sendBlocks.load() - sendBefore, tc.triggerBlockCounted ? 1u : 0u);
        // The periodic input goes on; without the clear, blocks would turn
        // stale within 8 blocks.
        for (int i = 0; i < kBlocksPerLap - 16; ++i)
            EXPECT_FALSE(h->feedPeriodic(kLap).lapStale) << i;
        EXPECT_EQ(h->witness.counters().lapStaleBlocks.load(), 0u);
    }
}

// A cleared witness does not take the next block's mode as a change: the
// silent blocks before the clear are forgotten.
TEST(InputWitness, ModeAfterAClearIsNotAChange) {
    Harness h;
    for (int i = 0; i < 64; ++i)
        h.feedSilent();
    EXPECT_TRUE(h.feedSilent(20000).ignored);
    h.hostRecording = true;
    const witnesses::InputWitness::Outcome out = h.feedSilent();
    EXPECT_FALSE(out.modeChanged);
    EXPECT_EQ(h.global.inputNearEdgeSilentBlocks.load(), 0u);
}
