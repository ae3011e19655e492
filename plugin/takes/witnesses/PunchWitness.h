#pragma once

// What one instance's playhead did around the last stop and roll: the
// parks (positions seen while stopped), the roll (where and when playing
// began), and the last block. The audio path fills it block by block
// (PunchWitnessFeed); the take owner reads a copy to place the punch.
// Positions are sample times, times are steady-clock nanoseconds.

#include <cstdint>
#include <limits>

namespace ravelto::witnesses {

struct PunchWitness {
    static constexpr std::int64_t kNoPosition = std::numeric_limits<std::int64_t>::min();
    static constexpr std::int64_t kNoTime = -1;
    // The roll's frame count stops counting after this many frames.
    static constexpr std::int64_t kEarlyRunFrames = 8192;
    // Marks a run that was picked up mid-stream rather than seen starting.
    static constexpr std::int64_t kResumedRunFrames = kEarlyRunFrames + 1;

    // The current park: the last position seen while not playing.
    std::int64_t parkPos = kNoPosition;
    double parkQ = -1.0;
    std::int64_t parkRepeatBlocks = 0;
    std::int64_t parkFrames = 0;
    std::int64_t parkSince = kNoTime;
    // The park before it.
    std::int64_t prevParkPos = kNoPosition;
    double prevParkQ = -1.0;

    // Last valid values the host gave while stopped.
    std::int32_t timeSigNum = 0;
    std::int32_t timeSigDen = 0;
    double bpm = 0.0;

    // The last roll event: a start from stopped, a re-anchor after an early
    // backward jump, or a stream resumed after a gap.
    std::int64_t rollPos = kNoPosition;
    double rollQ = -1.0;
    std::int64_t rollTime = kNoTime;
    std::int64_t rollBlockIndex = -1;
    std::uint64_t rollCount = 0;

    bool loopAtPark = false;
    bool loopAtRoll = false;
    bool loopAtRollStart = false;

    // The first playing block after a stop.
    std::int64_t rollStartBlockIndex = -1;
    std::int64_t rollStartPos = kNoPosition;
    std::int32_t backJumps = 0;

    // The last block seen while not playing.
    std::int64_t lastParkBlockIndex = -1;
    std::int64_t lastParkTime = kNoTime;
    std::uint64_t stopCount = 0;  // stops seen (first stopped block after playing)

    // The last block with a sample time.
    std::int64_t lastPos = kNoPosition;
    std::int64_t lastBlockTime = kNoTime;
    std::int64_t blockIndex = 0;  // blocks with a sample time so far
    bool lastPlaying = false;

    std::int64_t framesSinceRollStart = 0;

    // What the host says it records: the first block of the stretch its
    // playhead has said "recording" without a break (kNoPosition while it
    // says not). A take's audio starts there, to the sample, in every host
    // that reports recording; a loop lap does not break the stretch.
    std::int64_t recordRisePos = kNoPosition;
    std::int64_t recordRiseTime = kNoTime;
    bool recordingNow = false;
};

}  // namespace ravelto::witnesses
