#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace ravelto {

// The companion's live monitoring audio: a single-producer (bridge receive
// path), single-consumer (audio thread) ring of 65,536 stereo samples. The
// consumer never waits: it plays what is there and leaves the rest of the
// block without monitoring.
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
    std::unique_ptr<float[]> left;
    std::unique_ptr<float[]> right;
    std::atomic<std::int32_t> readIndex{0};
    std::atomic<std::int32_t> writeIndex{0};
    bool resyncPending = false;  // consumer-only
};

}  // namespace ravelto
