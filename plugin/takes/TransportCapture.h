#pragma once

#include <cstdint>

namespace ravelto::takes {

// Where the host transport was at the last rise of the process-wide
// recording flag, as one value: published whole into SharedTakeState and
// read whole, so the tick never prints a position from one capture with a
// tempo from another.
struct TransportCapture {
    double timeInSeconds = 0.0;
    double ppqPosition = 0.0;
    double bpm = 120.0;
    std::int32_t timeSigNumerator = 4;
    std::int32_t timeSigDenominator = 4;
    std::int64_t timeInSamples = 0;
};

}  // namespace ravelto::takes
