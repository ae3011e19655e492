#pragma once

// Whether a recorded take can be delivered back into the host as a take. The
// names are what the hello and the log lines say, so they may not change.

#include <cstdint>

namespace ravelto::model {

enum class TakeCase : std::int32_t {
    Takes = 0,       // takes are recorded and delivered
    AuNoRecord = 1,  // an Audio Unit in a host that tells it nothing about recording
    LiveOnly = 2,    // Live without the companion's Live script: streaming only
    Unknown = 3,
};

// "takes", "au-no-record", "live-only", or "unknown" for any other value.
const char* takeCaseName(TakeCase takeCase);

}  // namespace ravelto::model
