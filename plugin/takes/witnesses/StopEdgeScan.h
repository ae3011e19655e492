#pragma once

// Where does playback stop? The audio thread follows each run of blocks in
// which the playhead moves forward and, when the run ends, publishes one
// record describing its last moving blocks. The tick prints it as a
// measurement; nothing decides on it.

#include <cstdint>

#include "realtime/SeqlockCell.h"

namespace ravelto::witnesses {

// Why the run ended (StopEdgeRecord::closeFlags).
enum StopEdgeReason : std::uint8_t {
    kStopEdgeNotPlaying = 1u << 0,
    kStopEdgeSamePosition = 1u << 1,  // only when the last position was known
    kStopEdgeWentBack = 1u << 2,      // idem
};

// One ended run. -1 marks a position or length the host did not give.
struct StopEdgeRecord {
    std::int64_t advPos = -1;     // sample time of the last moving block
    std::int64_t advStep = -1;    // last advance between two moving blocks
    std::int64_t closePos = -1;   // sample time of the block that ended the run (-1 none)
    std::int32_t advFrames = 0;   // length of the last moving block
    std::int32_t stepFrames = 0;  // length of the block before that advance
    std::uint32_t runBlocks = 0;  // moving blocks in the run
    std::uint32_t noPos = 0;      // blocks without a position since the run
    std::uint8_t gapClosed = 0;   // 1: the run ended while no previous position was known
    std::uint8_t closeFlags = 0;  // StopEdgeReason bits
};

class StopEdgeScan {
public:
    // Audio thread. `samplePos` is the block's sample time, -1 when the host
    // gave none (or no position at all); `playing` is ignored then.
    void onBlock(std::int64_t samplePos, std::int32_t numSamples, bool playing) noexcept;

    // Any thread: the number of records published so far (wraps at 2^32).
    std::uint32_t sequence() const noexcept { return std::uint32_t(published_.version()); }
    // Any thread: the latest record; false when it could not be copied
    // whole because the audio thread kept rewriting it.
    bool read(StopEdgeRecord& out, std::uint32_t& sequenceAfter) const noexcept;

private:
    void forgetPosition() noexcept;

    std::int64_t lastPos_ = -1;
    std::int32_t lastLen_ = 0;
    StopEdgeRecord run_;  // the run in progress (runBlocks > 0 while moving)
    SeqlockCell<StopEdgeRecord> published_;
};

// The tick's side: reports a record once, with how many were published
// in between without being seen and whether the copy was torn.
struct StopEdgeReading {
    StopEdgeRecord record;
    std::uint32_t seq = 0;     // sequence number read after the copy
    std::uint32_t missed = 0;  // records published since the last report and not reported
    bool torn = false;         // the copy overlapped a write every time it was tried
};

class StopEdgeReader {
public:
    // True when a record newer than the last reported one exists.
    bool poll(const StopEdgeScan& scan, StopEdgeReading& out) noexcept;
    std::uint32_t lastSeqPrinted() const noexcept { return lastSeq_; }

private:
    std::uint32_t lastSeq_ = 0;
};

}  // namespace ravelto::witnesses
