// Saved state from the host's project is outside input: any bytes must decode
// without reading out of bounds, and what decodes must plan a restore and
// encode again without trouble.

#include <cstddef>
#include <cstdint>
#include <span>

#include "state/RestoreRules.h"
#include "state/SavedState.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ravelto::state;
    const DecodedState decoded = decodeSavedState(std::span(data, size));
    if (!decoded.readable)
        return 0;
    RestoreTarget target;
    target.live = size % 2 == 0;
    target.hostTrackNameSeen = size % 3 == 0;
    const RestorePlan plan = planRestore(decoded.values, target);
    if (plan.stemName.size() > 4 * kRestoredNameChars || plan.subscribedSourceUid.size() > 4 * kRestoredNameChars)
        __builtin_trap();
    const auto again = decodeSavedState(encodeSavedState(decoded.values));
    if (!again.readable || !(again.values == decoded.values))
        __builtin_trap();
    return 0;
}
