#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace ravelto::audio {

// Continuity of the captured host positions: a block that neither continues
// the previous one nor repeats its start is a jump (backwards, exactly one
// block missing, or other).
struct StreamJumpCounters {
    std::atomic<std::uint64_t> total{0};
    std::atomic<std::uint64_t> back{0};
    std::atomic<std::uint64_t> oneBlock{0};
    std::atomic<std::uint64_t> other{0};
};

class StreamContinuity {
public:
    // A position of -1 (the host gave none) or a negative one clears the memory.
    void observe(std::int64_t start, std::int32_t length, bool hasSampleTime, StreamJumpCounters& jumps) noexcept;

private:
    std::int64_t lastStart_ = -1;
    std::int32_t lastLength_ = 0;
};

// Builds one stem frame per block in a scratch buffer sized once, before
// audio runs, for the largest frame the bridge sends. The audio thread never
// grows it: a block too long for one frame is refused and counted by the
// caller, as the send lane would refuse the frame itself.
class StemFrameBuilder {
public:
    // Preparing thread: sizes the scratch for the largest stem frame.
    void reserve();

    // Interleaves `channels` (1 or 2) planar channels into an AUS frame.
    // Returns the frame length; 0 when the inputs are out of range or the
    // frame would be larger than the scratch (see tooLarge()).
    std::size_t build(std::string_view stemId, std::uint32_t sampleRate, std::uint32_t frames,
                      const float* const* channelData, std::uint32_t channels, std::int64_t hostPosition,
                      std::uint32_t sequenceWord) noexcept;

    // Whether a frame of this shape is longer than any the bridge sends.
    bool tooLarge(std::size_t stemIdLength, std::uint32_t frames, std::uint32_t channels) const noexcept;

    const std::uint8_t* data() const noexcept { return scratch_.data(); }
    std::size_t capacity() const noexcept { return scratch_.size(); }

private:
    std::vector<std::uint8_t> scratch_;
};

// Sequence word of a captured frame: counter × 16 + 8 + 2 (position) + 1 (recording).
constexpr std::uint32_t stemSequenceWord(std::uint32_t counter, bool hasPosition, bool recording) {
    return counter * 16u + 8u + (hasPosition ? 2u : 0u) + (recording ? 1u : 0u);
}

// The prepared sample rate as the frame carries it.
constexpr std::uint32_t stemFrameRate(double sampleRate) {
    return sampleRate > 0.0 ? std::uint32_t(sampleRate + 0.5) : 48000u;
}

}  // namespace ravelto::audio
