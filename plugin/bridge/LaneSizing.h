#pragma once

// Sizes of the stem lane and the replay history for a sample rate: 24 s and
// 2 s of stereo float audio plus a 109-byte frame-header allowance per 128
// frames, in whole 4096-byte pages.

#include <cstdint>

namespace ravelto::bridge {

// The rate the sizing uses: the given rate within 8 kHz..192 kHz, 192 kHz
// above, 48 kHz for anything else (zero, negative, NaN).
double laneSizingRate(double sampleRate);

// 10,199,040 bytes at 48 kHz.
std::uint64_t stemLaneCapacityFor(double sampleRate);

// 851,968 bytes at 48 kHz.
std::uint64_t replayHistoryCapacityFor(double sampleRate);

}  // namespace ravelto::bridge
