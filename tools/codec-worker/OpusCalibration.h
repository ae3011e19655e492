#pragma once
// Once-per-process measurements of the Opus codec: where an impulse comes
// out of an encoder and decoder pair (per channel count), and whether a
// 30 Hz tone passes unchanged. Both feed the capabilities report.

#include <cstdint>
#include <map>
#include <string>

namespace ravelto::codec_worker {

constexpr std::int32_t kOpusUnusable = INT32_MIN;

extern std::map<std::uint8_t, std::int32_t> gOpusAlign;     // kOpusUnusable: Opus off for that count
extern std::map<std::uint8_t, std::uint32_t> gOpusPriming;  // the calibration encoder's priming
extern std::int32_t gOpusLowsFlat;                          // -1 not measured, then 1 flat or 0
extern double gOpusLowGain30;                               // dB

// Frames from the input timeline to the decoded one (decoded[n + align]
// matches input[n]); cached, failures included.
std::int32_t opusAlign(std::uint8_t channels);

// Runs the calibrations (and the lows test once) and formats the report.
std::string capabilitiesJson();

}  // namespace ravelto::codec_worker
