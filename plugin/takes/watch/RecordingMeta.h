#pragma once

// A take's anchor and the values one edge carries: where the host transport
// was when the take started, and where on the timeline its punch lies.

#include <cstdint>
#include <limits>
#include <string>

namespace ravelto::takes {

struct RecordingMeta {
    static constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min();

    double timeInSeconds = 0.0;
    double ppqPosition = 0.0;
    double bpm = 120.0;
    std::int32_t timeSigNum = 4;
    std::int32_t timeSigDen = 4;
    std::int64_t timeInSamples = 0;

    std::int64_t punchSamples = kNone;      // timeline sample of the punch
    std::int64_t rollStartSamples = kNone;  // timeline sample where rolling began
    std::int64_t countInFrames = 0;
    std::string punchSource = "none";  // "host-parked", "parked-unverified", "rolling-edge", "none"
    std::int64_t punchToleranceFrames = 0;
    std::int64_t firstRollLagFrames = -1;

    void resetPunch() {
        punchSamples = kNone;
        rollStartSamples = kNone;
        countInFrames = 0;
        punchSource = "none";
        punchToleranceFrames = 0;
        firstRollLagFrames = -1;
    }
};

}  // namespace ravelto::takes
