#pragma once

// Step four of the witnesses: is the host handing us fresh input? Keeps a
// history of the captured input (131,072 samples per channel, in a buffer
// the processor allocates in prepareToPlay) and flags three symptoms of a
// host re-delivering old audio:
//   - a repeated block (equal to the previous one, except possibly its
//     last sample); only reported after a stale block, see process();
//   - a lap-stale block, whose last sample equals the one exactly one
//     history length earlier, for non-constant input;
//   - silence near a record-state change (the 64 blocks before it and the
//     65 from it on), where a host that re-arms its input drops audio.
// Counts go to this instance's counters and, in Send role, to the process
// totals in SharedTakeState.

#include <atomic>
#include <cstdint>

#include "takes/SharedTakeState.h"

namespace ravelto::witnesses {

// Per-instance totals; written by the audio thread, readable anywhere.
struct InputWitnessCounters {
    static constexpr std::int64_t kUnset = ravelto::takes::SharedTakeState::kUnsetPosition;

    std::atomic<std::uint64_t> repeatBlocks{0};
    std::atomic<std::int64_t> firstRepeatAt{kUnset};
    std::atomic<std::uint64_t> lapStaleBlocks{0};
    std::atomic<std::int64_t> firstLapStaleAt{kUnset};
    std::atomic<std::uint64_t> nearEdgeSilentBlocks{0};
    std::atomic<std::int64_t> firstNearEdgeAt{kUnset};
};

class InputWitness {
public:
    static constexpr std::int32_t kHistorySamples = 131072;  // per channel
    static constexpr std::int32_t kHistoryChannels = 2;
    static constexpr std::int32_t kMaxBlock = 16384;
    static constexpr std::int32_t kNearEdgeBlocksAfter = 65;

    // One captured block.
    struct Block {
        const float* const* channels = nullptr;  // `channelCount` channel pointers
        std::int32_t channelCount = 0;           // 1 or 2
        std::int32_t numSamples = 0;
        std::int64_t hostPosition = -1;  // the stem frame's position, -1 when none
        bool hostRecording = false;      // the host playhead's recording flag
        bool seenGlobalRecording = false;
        bool sendRole = false;  // effective role is Send
    };

    // What one block turned out to be.
    struct Outcome {
        bool exactCopy = false;
        bool repeatReported = false;
        bool lapStale = false;
        bool silent = false;
        bool modeChanged = false;
        std::int32_t nearEdgeSilent = 0;
        bool ignored = false;  // the block cleared the witness instead
    };

    // Any thread (prepareToPlay): clear the witness on the next block.
    void requestReset() noexcept { resetRequested_.store(true, std::memory_order_release); }

    // Audio thread. `history` is the prepared buffer of kHistoryChannels x
    // kHistorySamples floats (channel 1 after channel 0), or null before
    // the first preparation.
    Outcome process(const Block& block, float* history, ravelto::takes::SharedTakeState& global) noexcept;

    const InputWitnessCounters& counters() const noexcept { return instanceCounters_; }
    // Audio thread (or tests): the flags of the last block.
    bool previousRepeat() const noexcept { return prevRepeat_; }
    bool previousStale() const noexcept { return prevStale_; }
    std::uint64_t totalWritten() const noexcept { return total_; }

private:
    void clearAll() noexcept;
    void clearHistoryState() noexcept;
    void appendToHistory(const Block& block, float* history) noexcept;

    std::atomic<bool> resetRequested_{false};
    InputWitnessCounters instanceCounters_;

    std::uint64_t total_ = 0;      // samples per channel written since the last clear
    std::int32_t writeIndex_ = 0;  // total modulo kHistorySamples
    std::int32_t prevLength_ = 0;
    std::int32_t channelCount_ = 0;
    bool valid_ = false;
    std::uint32_t mode_ = 0;            // host recording + 2 x global recording
    std::uint64_t silenceHistory_ = 0;  // bit k: the block k + 1 back was silent
    std::int32_t countdown_ = 0;        // blocks still counted after a mode change
    bool prevRepeat_ = false;
    bool prevStale_ = false;
};

}  // namespace ravelto::witnesses
