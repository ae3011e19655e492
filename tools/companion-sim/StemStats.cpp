/*
 * Books received stem frames, one call per frame, into the statistics of their stem id. A frame
 * first passes the sequence check, where a repeated number can end the call; what gets past it is
 * counted as accepted, added to a format run and compared with the host position the frame before
 * it led to expect. These steps build on what earlier calls left behind, so frames have to be
 * recorded in order of arrival.
 */
#include "companion-sim/StemStats.h"

#include <algorithm>

#include "bridge/WireFormat.h"

namespace ravelto::companion_sim {

namespace wire = ravelto::wire;

bool StemBook::record(const StemFrameInfo& frame) {
    StemStats& s = byId_[frame.stemId];
    const std::uint32_t word = frame.sequenceWord;
    if ((word & wire::kSeqReplayed) != 0)
        ++s.replayed;

    if ((word & wire::kSeqPresent) == 0) {
        ++s.unsequenced;
    } else {
        const std::uint32_t sequence = wire::sequenceNumberOf(word);
        if (s.seen.count(sequence) != 0) {
            ++s.duplicates;
            // When duplicates are kept, the frame falls through and is counted as accepted like
            // any other.
            if (discardDuplicates_) {
                ++s.discarded;
                return false;
            }
        } else {
            s.seen.insert(sequence);
            s.seenOrder.push_back(sequence);
            // Set and queue hold the same numbers; dropping the oldest bounds both, and a number
            // that has left the window counts as new if it returns.
            if (s.seenOrder.size() > kDedupWindow) {
                s.seen.erase(s.seenOrder.front());
                s.seenOrder.pop_front();
            }
            if (s.lastSequence < 0) {
                s.firstSequence = sequence;
                s.lastSequence = sequence;
            } else {
                // With 7 the newest and 10 arriving, ahead is 3 and gaps grows by 2, for 8 and 9.
                // If 8 then arrives, its distance falls in the upper half of the range, so it is
                // late and takes one gap back.
                const std::uint32_t ahead = wire::sequenceDistance(std::uint32_t(s.lastSequence), sequence);
                if (ahead < wire::kSeqModulus / 2) {
                    s.gaps += ahead - 1;
                    s.lastSequence = sequence;
                } else {  // older than the newest: fills a gap counted before
                    ++s.late;
                    // A late frame can be older than the first one received, for which no gap was
                    // counted, so the unsigned counter must not drop below zero.
                    if (s.gaps > 0)
                        --s.gaps;
                }
            }
        }
    }

    ++s.frames;
    ++totalAccepted_;
    s.samples += frame.frames;
    s.bytes += frame.bytes;
    if ((word & wire::kSeqRecording) != 0)
        ++s.recording;
    if (s.frames == 1) {
        s.sampleRate = frame.sampleRate;
        s.channels = frame.channels;
    }
    // Compared with the previous accepted frame and not with the last run, because a full list
    // makes its last run hold other formats too.
    const bool newFormat = s.formatRuns.empty() || s.lastRate != frame.sampleRate || s.lastChannels != frame.channels;
    s.lastRate = frame.sampleRate;
    s.lastChannels = frame.channels;
    if (newFormat && s.formatRuns.size() < kMaxFormatRuns) {
        s.formatRuns.push_back({frame.sampleRate, frame.channels});
    } else if (newFormat) {
        ++s.formatChangesNotBooked;
    }
    // back() is valid here: the first accepted frame finds the list empty and opens a run.
    FormatRun& run = s.formatRuns.back();
    ++run.frames;
    run.samples += frame.frames;
    if ((word & wire::kSeqHasPosition) != 0 && frame.hostPosition >= 0) {
        if (s.nextPosition >= 0 && frame.hostPosition != s.nextPosition) {
            ++s.positionJumps;
            // A host restarts its timeline at a rate change; a jump inside
            // one format is a hole (or an overlap) in the stream.
            if (run.endPosition >= 0)
                ++run.positionJumps;
        }
        s.nextPosition = frame.hostPosition + frame.frames;
        if (run.firstPosition < 0)
            run.firstPosition = frame.hostPosition;
        run.endPosition = s.nextPosition;
        if (s.firstPosition < 0)
            s.firstPosition = frame.hostPosition;
        s.endPosition = std::max(s.endPosition, s.nextPosition);
    } else {
        // Without a usable position nothing can be expected of the next frame, so it is not
        // counted as a jump.
        s.nextPosition = -1;
    }
    return true;
}

}  // namespace ravelto::companion_sim
