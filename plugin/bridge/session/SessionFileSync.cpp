/*
 * Counts ticks between polls and polls in a row without a file. The verdict is only returned; the
 * caller applies it.
 */
#include "bridge/session/SessionFileSync.h"

namespace ravelto::bridge {

bool SessionFileSync::pollDue() {
    if (++sessionSyncTicks < kPollEveryTicks)
        return false;
    sessionSyncTicks = 0;
    return true;
}

SessionFileSync::Action SessionFileSync::onPoll(std::optional<std::string_view> fileCode, std::string_view sessionCode,
                                                bool recordingAnywhere) {
    if (!fileCode) {
        if (sessionCode.empty())
            return Action::None;
        if (recordingAnywhere) {
            // Misses start over, so clearing needs three fresh ones after recording ends.
            sessionFileMisses = 0;
            return Action::None;
        }
        if (++sessionFileMisses < kMissesBeforeClearing)
            return Action::None;
        sessionFileMisses = 0;
        return Action::ClearCode;
    }
    sessionFileMisses = 0;
    // A blank file ends a run of misses but leaves the current code alone.
    if (!fileCode->empty() && *fileCode != sessionCode)
        return Action::AdoptCode;
    return Action::None;
}

}  // namespace ravelto::bridge
