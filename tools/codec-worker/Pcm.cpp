#include "codec-worker/Pcm.h"

#include <cmath>

namespace ravelto::codec_worker {

void wireToFloat(Bytes wire, std::span<float> samples) {
    constexpr float kScale = 1.0f / 8388608.0f;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const std::uint8_t* p = wire.data() + 3 * i;
        const std::uint32_t raw = std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16);
        samples[i] = static_cast<float>(static_cast<std::int32_t>(raw << 8) >> 8) * kScale;
    }
}

std::int32_t floatToSample24(float sample) {
    if (std::isnan(sample))
        return 0;
    // Exact: a float times a power of two fits a double.
    const double scaled = double(sample) * 8388608.0;
    if (scaled >= 8388607.0)
        return 8388607;
    if (scaled <= -8388608.0)
        return -8388608;
    // Within the 24-bit range the value has at most 24 significant bits, so
    // adding one half is exact and truncation then rounds half away from zero
    // (without a library call per sample).
    return static_cast<std::int32_t>(scaled >= 0.0 ? scaled + 0.5 : scaled - 0.5);
}

void appendFloatsAsWire(std::vector<std::uint8_t>& out, std::span<const float> samples) {
    const std::size_t start = out.size();
    out.resize(start + 3 * samples.size());
    std::uint8_t* p = out.data() + start;
    for (float sample : samples) {
        const auto v = static_cast<std::uint32_t>(floatToSample24(sample));
        *p++ = static_cast<std::uint8_t>(v);
        *p++ = static_cast<std::uint8_t>(v >> 8);
        *p++ = static_cast<std::uint8_t>(v >> 16);
    }
}

std::vector<float> fadeOutFrom(std::span<const float> lastFrame, std::uint32_t frames) {
    const std::size_t channels = lastFrame.size();
    std::vector<float> out(std::size_t(frames) * channels, 0.0f);
    for (std::uint32_t i = 0; i < kFadeOutFrames && i < frames; ++i) {
        const float gain = 1.0f - float(i + 1) / float(kFadeOutFrames);
        for (std::size_t c = 0; c < channels; ++c)
            out[i * channels + c] = lastFrame[c] * gain;
    }
    return out;
}

}  // namespace ravelto::codec_worker
