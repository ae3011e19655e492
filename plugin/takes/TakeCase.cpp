#include "takes/TakeCase.h"

#include "takes/HostKey.h"

namespace ravelto::takes {

TakeCase takeCaseFor(std::string_view hostKey, std::string_view formatToken, bool liveScriptIsUp) {
    if (hostKey == "ableton")
        return liveScriptIsUp ? kTakeCaseTakes : kTakeCaseLiveOnly;
    if (formatToken == "au") {
        const bool appleHost = hostKey == "logic" || hostKey == "garageband" || hostKey == "mainstage";
        return appleHost ? kTakeCaseTakes : kTakeCaseAuNoRecord;
    }
    if (isKnownHostKey(hostKey))
        return formatToken == "vst3" || formatToken == "aax" ? kTakeCaseTakes : kTakeCaseUnknown;
    return kTakeCaseUnknown;
}

const char* takeCaseName(std::int32_t takeCase) {
    switch (takeCase) {
        case kTakeCaseTakes:
            return "takes";
        case kTakeCaseAuNoRecord:
            return "au-no-record";
        case kTakeCaseLiveOnly:
            return "live-only";
        default:
            return "unknown";
    }
}

}  // namespace ravelto::takes
