/*
 * Saves an instance by encoding the state its host reports, and restores one by decoding the
 * bytes, planning the changes and handing the plan back to the host to apply.
 */
#include "state/InstanceState.h"

#include <cstdio>

namespace ravelto::state {

std::vector<std::uint8_t> saveInstanceState(StateHost& host) { return encodeSavedState(host.currentState()); }

bool restoreInstanceState(StateHost& host, std::span<const std::uint8_t> bytes) {
    // Everything is read and decided before anything changes.
    const DecodedState decoded = decodeSavedState(bytes);
    const RestoreTarget target = host.restoreTarget();
    char line[512];
    if (!decoded.readable) {
        std::snprintf(line, sizeof line, "STATE-RESTORE[%p]: %zu bytes hold no saved state — nothing restored",
                      target.instance, bytes.size());
        host.log(line);
        return false;
    }
    // Notes do not stop the restore: a state that is only partly usable is still applied, with
    // defaults for the values that were dropped.
    for (const auto& note : decoded.notes) {
        std::snprintf(line, sizeof line, "STATE-RESTORE[%p]: %s", target.instance, note.c_str());
        host.log(line);
    }
    const RestorePlan plan = planRestore(decoded.values, target);
    host.applyRestore(plan);
    for (const auto& message : plan.logLines)
        host.log(message);
    return true;
}

}  // namespace ravelto::state
