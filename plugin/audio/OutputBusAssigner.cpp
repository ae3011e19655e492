/*
 * Looks a name up under the lock and picks a bus only on its first request.
 */
#include "audio/OutputBusAssigner.h"

namespace ravelto::audio {

std::int32_t OutputBusAssigner::busFor(const std::string& name) {
    std::lock_guard lock(mutex_);
    if (const auto found = busByName_.find(name); found != busByName_.end())
        return found->second;
    std::int32_t bus = -1;
    for (std::int32_t candidate = 1; candidate <= kBuses; ++candidate)
        if (usedBuses_.count(candidate) == 0) {
            bus = candidate;
            break;
        }
    // A -1 is stored too, so a ninth name keeps it on later calls.
    busByName_[name] = bus;
    if (bus > 0)
        usedBuses_.insert(bus);
    return bus;
}

}  // namespace ravelto::audio
