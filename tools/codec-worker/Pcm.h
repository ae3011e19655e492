#pragma once
// Conversions between wire PCM (interleaved signed 24-bit little-endian) and
// the float samples the Opus converters use, and the worker's own fade-out
// for a lost packet that the codec could not conceal.

#include <cstdint>
#include <span>
#include <vector>

#include "codec-worker/Wire.h"

namespace ravelto::codec_worker {

// Sign-extends each 3-byte sample and scales by 2^-23.
void wireToFloat(Bytes wire, std::span<float> samples);

// Scales by 2^23, rounds half away from zero, maps NaN to 0 and clamps to
// the 24-bit range, so 1.0 becomes 8388607 and -1.0 becomes -8388608.
std::int32_t floatToSample24(float sample);
void appendFloatsAsWire(std::vector<std::uint8_t>& out, std::span<const float> samples);

constexpr std::uint32_t kFadeOutFrames = 120;

// `frames` frames of silence whose first 120 frames ramp `lastFrame` down:
// frame i, channel c = lastFrame[c] * (1 - (i + 1) / 120).
std::vector<float> fadeOutFrom(std::span<const float> lastFrame, std::uint32_t frames);

}  // namespace ravelto::codec_worker
