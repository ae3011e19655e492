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
            if (discardDuplicates_) {
                ++s.discarded;
                return false;
            }
        } else {
            s.seen.insert(sequence);
            s.seenOrder.push_back(sequence);
            if (s.seenOrder.size() > kDedupWindow) {
                s.seen.erase(s.seenOrder.front());
                s.seenOrder.pop_front();
            }
            if (s.lastSequence < 0) {
                s.firstSequence = sequence;
                s.lastSequence = sequence;
            } else {
                const std::uint32_t ahead = wire::sequenceDistance(std::uint32_t(s.lastSequence), sequence);
                if (ahead < wire::kSeqModulus / 2) {
                    s.gaps += ahead - 1;
                    s.lastSequence = sequence;
                } else {  // older than the newest: fills a gap counted before
                    ++s.late;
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
    if ((word & wire::kSeqHasPosition) != 0 && frame.hostPosition >= 0) {
        if (s.nextPosition >= 0 && frame.hostPosition != s.nextPosition)
            ++s.positionJumps;
        s.nextPosition = frame.hostPosition + frame.frames;
        if (s.firstPosition < 0)
            s.firstPosition = frame.hostPosition;
        s.endPosition = std::max(s.endPosition, s.nextPosition);
    } else {
        s.nextPosition = -1;
    }
    return true;
}

}  // namespace ravelto::companion_sim
