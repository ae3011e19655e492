/*
 * Follows the playhead block by block and publishes one record when a run of advancing blocks
 * ends. The scan gathers the run privately and hands it over whole through a sequenced cell. The
 * reader polls that sequence and reports new, torn and missed records.
 */
#include "processor/witnesses/StopEdgeScan.h"

namespace ravelto::witnesses {

void StopEdgeScan::forgetPosition() noexcept {
    lastPos = -1;
    lastLen = 0;
}

void StopEdgeScan::onBlock(std::int64_t samplePos, std::int32_t numSamples, bool playing) noexcept {
    if (samplePos == -1) {
        if (run.runBlocks > 0)
            ++run.noPos;
        forgetPosition();
        return;
    }
    const bool lastKnown = lastPos != -1;
    if (playing && lastKnown && samplePos > lastPos) {
        run.advPos = samplePos;
        run.advFrames = numSamples;
        // With steady 512-frame blocks at 0 and 512, the step is 512 and equals stepFrames, the
        // previous block's length; a difference reveals a jump.
        run.advStep = samplePos - lastPos;
        run.stepFrames = lastLen;
        ++run.runBlocks;
    } else if (run.runBlocks > 0) {
        std::uint8_t reason = playing ? 0 : kStopEdgeNotPlaying;
        if (lastKnown && samplePos == lastPos)
            reason |= kStopEdgeSamePosition;
        if (lastKnown && samplePos < lastPos)
            reason |= kStopEdgeWentBack;
        // Blocks without a position leave the run open, so the next positioned block closes it,
        // even while playing, and marks the gap.
        run.gapClosed = lastKnown ? 0 : 1;
        run.closeFlags = reason;
        run.closePos = samplePos;
        published.publish(run);
        run = StopEdgeRecord{};
    }
    lastPos = samplePos;
    lastLen = numSamples;
}

bool StopEdgeScan::read(StopEdgeRecord& out, std::uint32_t& sequenceAfter) const noexcept {
    std::uint64_t version = 0;
    const bool whole = published.read(out, version);
    sequenceAfter = std::uint32_t(version);
    return whole;
}

bool StopEdgeReader::poll(const StopEdgeScan& scan, StopEdgeReading& out) noexcept {
    const std::uint32_t first = scan.sequence();
    if (first == lastSeq)
        return false;
    std::uint32_t after = 0;
    const bool whole = scan.read(out.record, after);
    out.seq = after;
    out.torn = !whole;
    // With 4 seen last and 6 now, 6 - 4 - 1 = 1 record was missed.
    out.missed = after - lastSeq - 1u;  // 32-bit wrap-around is intended
    lastSeq = after;
    return true;
}

}  // namespace ravelto::witnesses
