#pragma once

#include "realtime/SpscRing.h"

namespace ravelto::audio {

// The companion's live monitoring audio: a single-producer (bridge receive
// path), single-consumer (audio thread) ring of 65,536 stereo samples. The
// consumer never waits: it plays what is there and leaves the rest of the
// block without monitoring. The ring holds at most 65,535 frames (one slot
// tells full from empty).
//
// Threads: write on the producer only; play on the audio thread only;
// available on either side.
class MonitorRing {
public:
    static constexpr int kSize = 65536;
    static constexpr float kMutedLevel = 0.001f;

    MonitorRing();

    // Producer side: appends `count` samples (right may be null for mono);
    // samples that would overrun the reader are dropped. Returns how many fit.
    int write(const float* left, const float* right, int count) noexcept;

    // Audio thread: adds up to `count` buffered samples, scaled by `level`,
    // into out0 and (when non-null) out1. A level at or below 0.001 mutes and
    // marks a resync, so unmuting skips what piled up meanwhile.
    int play(float* out0, float* out1, int count, float level) noexcept;

    int available() const noexcept;

private:
    struct Frame {
        float left;
        float right;
    };
    realtime::SpscRing<Frame> ring_{kSize};
    bool resyncPending_ = false;  // consumer-only
};

}  // namespace ravelto::audio
