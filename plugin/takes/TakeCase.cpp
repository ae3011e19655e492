/*
 * Decides the take case from host key, format token and script state, testing Live first so that
 * its format never matters.
 */
#include "takes/TakeCase.h"

#include "takes/HostKey.h"

namespace ravelto::takes {

using model::TakeCase;

model::TakeCase takeCaseFor(std::string_view hostKey, std::string_view formatToken, bool liveScriptIsUp) {
    if (hostKey == "ableton")
        return liveScriptIsUp ? TakeCase::Takes : TakeCase::LiveOnly;
    // Must come before the known-host test, which would give Unknown for "au".
    if (formatToken == "au") {
        const bool appleHost = hostKey == "logic" || hostKey == "garageband" || hostKey == "mainstage";
        return appleHost ? TakeCase::Takes : TakeCase::AuNoRecord;
    }
    if (isKnownHostKey(hostKey))
        return formatToken == "vst3" || formatToken == "aax" ? TakeCase::Takes : TakeCase::Unknown;
    return TakeCase::Unknown;
}

}  // namespace ravelto::takes
