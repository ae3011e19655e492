/*
 * Gathers playing blocks whose position moves forward into a run, and publishes one record when
 * another block with a position breaks it. Nothing is published while the run lasts, and a new one
 * then starts empty. The reader compares publish sequences to learn whether a record is new.
 */
#include "takes/witnesses/StopEdgeScan.h"

namespace ravelto::witnesses {

void StopEdgeScan::forgetPosition() noexcept {
    lastPos_ = -1;
    lastLen_ = 0;
}

void StopEdgeScan::onBlock(std::int64_t samplePos, std::int32_t numSamples, bool playing) noexcept {
    if (samplePos == -1) {
        // A missing position does not end the run, but once the last position is forgotten the
        // next known one does, with gapClosed at 1.
        if (run_.runBlocks > 0)
            ++run_.noPos;
        forgetPosition();
        return;
    }
    const bool lastKnown = lastPos_ != -1;
    if (playing && lastKnown && samplePos > lastPos_) {
        run_.advPos = samplePos;
        run_.advFrames = numSamples;
        // Playing blocks of 512 at 0, 512 and 1024 make two run blocks, as the first is only the
        // baseline; the step of 512 pairs with the previous block's length.
        run_.advStep = samplePos - lastPos_;
        run_.stepFrames = lastLen_;
        ++run_.runBlocks;
    } else if (run_.runBlocks > 0) {
        std::uint8_t reason = playing ? 0 : kStopEdgeNotPlaying;
        if (lastKnown && samplePos == lastPos_)
            reason |= kStopEdgeSamePosition;
        if (lastKnown && samplePos < lastPos_)
            reason |= kStopEdgeWentBack;
        run_.gapClosed = lastKnown ? 0 : 1;
        run_.closeFlags = reason;
        run_.closePos = samplePos;
        published_.publish(run_);
        run_ = StopEdgeRecord{};
    }
    lastPos_ = samplePos;
    lastLen_ = numSamples;
}

bool StopEdgeScan::read(StopEdgeRecord& out, std::uint32_t& sequenceAfter) const noexcept {
    std::uint64_t version = 0;
    const bool whole = published_.read(out, version);
    sequenceAfter = std::uint32_t(version);
    return whole;
}

bool StopEdgeReader::poll(const StopEdgeScan& scan, StopEdgeReading& out) noexcept {
    const std::uint32_t first = scan.sequence();
    if (first == lastSeq_)
        return false;
    std::uint32_t after = 0;
    const bool whole = scan.read(out.record, after);
    out.seq = after;
    out.torn = !whole;
    // Going from sequence 4 to 7 gives 2, since the record just read is not counted.
    out.missed = after - lastSeq_ - 1u;  // 32-bit wrap-around is intended
    lastSeq_ = after;
    return true;
}

}  // namespace ravelto::witnesses
