/*
 * Passes stereo frames from one writing thread to one playing thread, each side copying through at
 * most two spans of the ring and only then moving its own end of it.
 */
#include "audio/MonitorRing.h"

namespace ravelto::audio {
namespace {
// A template because the ring's Frame type is private to MonitorRing and cannot be named here.
template <class Frame>
void mix(const Frame* frames, std::size_t count, float* out0, float* out1, float level) noexcept {
    for (std::size_t i = 0; i < count; ++i)
        out0[i] += frames[i].left * level;
    if (out1 == nullptr)
        return;
    for (std::size_t i = 0; i < count; ++i)
        out1[i] += frames[i].right * level;
}
}  // namespace

MonitorRing::MonitorRing() = default;

int MonitorRing::available() const noexcept { return int(ring_.size()); }

int MonitorRing::write(const float* inLeft, const float* inRight, int count) noexcept {
    if (count <= 0)
        return 0;
    const auto room = ring_.writable(std::size_t(count));
    const float* inR = inRight != nullptr ? inRight : inLeft;
    for (std::size_t i = 0; i < room.firstCount; ++i)
        room.first[i] = {inLeft[i], inR[i]};
    // The second span continues the input where the first stopped, at the ring's wrap.
    for (std::size_t i = 0; i < room.secondCount; ++i) {
        const std::size_t at = room.firstCount + i;
        room.second[i] = {inLeft[at], inR[at]};
    }
    // Committed only after the samples are stored, so the player never sees unfilled frames.
    ring_.commit(room.size());
    return int(room.size());
}

int MonitorRing::play(float* out0, float* out1, int count, float level) noexcept {
    // The ring is left untouched while muted, so it may fill up.
    if (level <= kMutedLevel) {
        resyncPending_ = true;
        return 0;
    }
    if (resyncPending_) {
        // Drop what was buffered while muted: from the next block on, only
        // fresh audio plays.
        resyncPending_ = false;
        ring_.discardAll();
        return 0;
    }
    if (count <= 0)
        return 0;
    const auto frames = ring_.readable(std::size_t(count));
    mix(frames.first, frames.firstCount, out0, out1, level);
    mix(frames.second, frames.secondCount, out0 + frames.firstCount,
        out1 != nullptr ? out1 + frames.firstCount : nullptr, level);
    // Released after mixing, since the writer may then overwrite these slots.
    ring_.consume(frames.size());
    return int(frames.size());
}

}  // namespace ravelto::audio
