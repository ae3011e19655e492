/*
 * Carries monitoring audio from a writer to the audio callback, which mixes it into its output;
 * each side returns how many frames it moved.
 */
#include "MonitorRing.h"

namespace ravelto {

MonitorRing::MonitorRing() = default;

int MonitorRing::available() const noexcept { return int(ring.size()); }

int MonitorRing::write(const float* inLeft, const float* inRight, int count) noexcept {
    if (count <= 0) return 0;
    const auto room = ring.writable(std::size_t(count));
    for (std::size_t i = 0; i < room.size(); ++i) room[i] = {inLeft[i], inRight != nullptr ? inRight[i] : inLeft[i]};
    ring.commit(room.size());
    return int(room.size());
}

int MonitorRing::play(float* out0, float* out1, int count, float level) noexcept {
    // Nothing is consumed while muted, so the ring can fill up and write then accepts fewer
    // frames, until the first unmuted call empties it.
    if (level <= kMutedLevel) {
        resyncPending = true;
        return 0;
    }
    if (resyncPending) {
        // Drop what was buffered while muted: from the next block on, only
        // fresh audio plays.
        resyncPending = false;
        ring.discardAll();
        return 0;
    }
    if (count <= 0) return 0;
    const auto frames = ring.readable(std::size_t(count));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Frame& frame = frames[i];
        // Added to what the buffer already holds; without out1 the right channel is dropped.
        out0[i] += frame.left * level;
        if (out1 != nullptr) out1[i] += frame.right * level;
    }
    ring.consume(frames.size());
    return int(frames.size());
}

}  // namespace ravelto
