/*
 * Updates a private witness block by block as the host parks, rolls and records, then publishes it
 * whole for other threads. Each block is judged against the one before: first for a resumed stream
 * or a new roll, then for run length or park, then for recording. The previous playing state is
 * therefore replaced last.
 */
#include "takes/witnesses/PunchWitnessFeed.h"

#include <cmath>

namespace ravelto::witnesses {

void PunchWitnessFeed::onBlock(const PlayheadInfo& info, std::int32_t numSamples, std::int64_t nowNs) noexcept {
    apply(info, numSamples, nowNs);
    published_.publish(witness_);
}

void PunchWitnessFeed::apply(const PlayheadInfo& info, std::int32_t numSamples, std::int64_t nowNs) noexcept {
    PunchWitness& w = witness_;
    const std::int64_t pos = info.timeInSamples;
    const double ppq = info.hasPpqPosition ? info.ppqPosition : -1.0;
    const bool playing = info.isPlaying;
    const std::int64_t frames = numSamples;

    // Read before it is overwritten just below, because the gap test needs the time of the block
    // before.
    const std::int64_t previousBlockTime = w.lastBlockTime;
    ++w.blockIndex;
    w.lastBlockTime = nowNs;

    const bool resumed =
        playing && w.lastPlaying && previousBlockTime >= 0 && nowNs - previousBlockTime >= kResumeGapNs;
    if (resumed) {
        // The host went quiet for over a second while playing: whatever we
        // knew about the last stop and roll no longer describes this stream.
        w.parkPos = PunchWitness::kNoPosition;
        w.prevParkPos = PunchWitness::kNoPosition;
        w.parkRepeatBlocks = 0;
        w.parkFrames = 0;
        w.parkSince = PunchWitness::kNoTime;
        w.lastParkTime = PunchWitness::kNoTime;
        w.rollPos = PunchWitness::kNoPosition;
        w.rollTime = PunchWitness::kNoTime;
        // One past the early limit of 8192, so a later backward jump in this run is not taken for
        // a re-anchor and the count stays at 8193.
        w.framesSinceRollStart = PunchWitness::kResumedRunFrames;
        w.rollBlockIndex = w.blockIndex;
        ++w.rollCount;
        w.lastPos = pos;
    } else if (playing) {
        const bool freshStart = !w.lastPlaying;
        // The frame count does not yet include this block. With 512-frame blocks from a fresh
        // start, the 17th sees 8192 and may still re-anchor; the 18th sees 8704 and may not.
        const bool earlyBackJump = !freshStart && w.lastPos != PunchWitness::kNoPosition && pos < w.lastPos &&
                                   w.framesSinceRollStart <= PunchWitness::kEarlyRunFrames;
        if (earlyBackJump)
            ++w.backJumps;
        // A re-anchor moves the roll but keeps the roll start and the frame count, so repeated
        // jumps cannot extend the early window.
        if (freshStart || earlyBackJump) {
            w.rollPos = pos;
            w.rollQ = ppq;
            w.rollTime = nowNs;
            w.rollBlockIndex = w.blockIndex;
            w.loopAtRoll = info.isLooping;
            ++w.rollCount;
            if (freshStart) {
                w.rollStartBlockIndex = w.blockIndex;
                w.rollStartPos = pos;
                w.loopAtRollStart = info.isLooping;
                w.framesSinceRollStart = 0;
                w.backJumps = 0;
            }
        }
    }

    if (playing) {
        if (w.framesSinceRollStart <= PunchWitness::kEarlyRunFrames)
            w.framesSinceRollStart += frames;
    } else {
        // With no park known, as at the very start or after a resumed stream, a stopped block
        // counts as a stop too.
        if (w.lastPlaying || w.parkPos == PunchWitness::kNoPosition)
            ++w.stopCount;
        // Playing in between is not looked at: stopping again at the same position extends the old
        // park and keeps its parkSince.
        if (pos == w.parkPos) {
            ++w.parkRepeatBlocks;
            w.parkFrames += frames;
        } else {
            w.prevParkPos = w.parkPos;
            w.prevParkQ = w.parkQ;
            w.parkPos = pos;
            w.parkRepeatBlocks = 1;
            w.parkFrames = frames;
            w.parkSince = nowNs;
        }
        w.parkQ = ppq;
        if (info.hasTimeSignature && info.timeSigNumerator > 0 && info.timeSigDenominator > 0) {
            w.timeSigNum = info.timeSigNumerator;
            w.timeSigDen = info.timeSigDenominator;
        }
        if (info.hasBpm && info.bpm > 0.0 && std::isfinite(info.bpm))
            w.bpm = info.bpm;
        w.lastParkTime = nowNs;
        w.loopAtPark = info.isLooping;
        w.lastParkBlockIndex = w.blockIndex;
    }

    if (info.isRecording && !w.recordingNow) {
        w.recordRisePos = pos;
        w.recordRiseTime = nowNs;
    } else if (!info.isRecording) {
        w.recordRisePos = PunchWitness::kNoPosition;
        w.recordRiseTime = PunchWitness::kNoTime;
    }
    w.recordingNow = info.isRecording;

    w.lastPos = pos;
    w.lastPlaying = playing;
}

}  // namespace ravelto::witnesses
