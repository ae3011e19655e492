/*
 * Finds the take case for one instance and formats the log line about it. Each call to current
 * returns the settled case, the cached one within the waiting time, or a new evaluation through
 * resolveHostKey, pluginFormatToken and takeCaseFor.
 */
#include "takes/TakeCaseTracker.h"

#include <cstdio>

#include "takes/HostKey.h"
#include "takes/HostText.h"
#include "takes/PluginFormat.h"

namespace ravelto::takes {

TakeCaseReading TakeCaseTracker::current(std::uint32_t nowMs, const HostFacts& host, std::int32_t liveScriptState) {
    TakeCaseReading reading;
    if (caseDecided_) {
        // For Live the cached case is passed over, so the answer follows the script in both
        // directions.
        reading.takeCase = live_ ? takeCaseFor("ableton", "", liveScriptState == 1) : cachedCase_;
        return reading;
    }
    // Unsigned subtraction keeps the one-second spacing across the counter's wrap.
    if (evaluated_ && nowMs - evaluatedAtMs_ < kReevaluateAfterMs) {
        reading.takeCase = cachedCase_;
        return reading;
    }

    const char* key = resolveHostKey(host.description, host.path);
    const char* token = pluginFormatToken(host.wrapperTypeName);
    // With false, Live comes out as LiveOnly, which is definite and settles the case; the script's
    // state counts from the next call.
    cachedCase_ = takeCaseFor(key, token, false);
    evaluated_ = true;
    evaluatedAtMs_ = nowMs;
    caseDecided_ = cachedCase_ != model::TakeCase::Unknown;
    reading.takeCase = cachedCase_;
    if (!caseDecided_) {
        live_ = false;
        return reading;
    }
    live_ = std::string_view(key) == "ableton";
    reading.decidedNow = true;
    reading.hostKey = key;
    reading.formatToken = token;
    return reading;
}

std::string takeTruthLine(const void* instance, model::TakeCase takeCase, std::string_view hostDescription,
                          std::string_view formatToken) {
    // The copies also supply the terminating NUL that %s needs and a string_view does not promise.
    const std::string host = printableAscii(hostDescription, kHostNameMaxChars);
    const std::string format(formatToken);
    char line[200];
    std::snprintf(line, sizeof line, "TAKE-TRUTH[%p]: case=%s (host='%s' format=%s)", instance,
                  model::takeCaseName(takeCase), host.c_str(), format.c_str());
    return line;
}

}  // namespace ravelto::takes
