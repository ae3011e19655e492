#pragma once

#include <cstdint>
#include <string_view>

namespace ravelto::takes {

// Whether a recorded take can be delivered back into the host as a take.
enum TakeCase : std::int32_t {
    kTakeCaseTakes = 0,       // takes are recorded and delivered
    kTakeCaseAuNoRecord = 1,  // an Audio Unit in a host that tells it nothing about recording
    kTakeCaseLiveOnly = 2,    // Live without the companion's Live script: streaming only
    kTakeCaseUnknown = 3,
};

// Audio Units learn about recording only in Apple's own hosts; Live depends
// on the companion's script; other formats need a host we know and a format
// that carries the record state (VST3, AAX).
TakeCase takeCaseFor(std::string_view hostKey, std::string_view formatToken, bool liveScriptIsUp);

// "takes", "au-no-record", "live-only", or "unknown" for any other value.
const char* takeCaseName(std::int32_t takeCase);

}  // namespace ravelto::takes
