/*
 * Hands out receive slots, takes them back and drops instances, on one object built at first use;
 * the registry changes rely on the caller holding the mutex.
 */
#include "processor/GlobalPluginState.h"

namespace ravelto::processor {

std::int32_t InstanceRegistry::claimReceiveSlotLocked(RaveltoProcessor* instance) {
    const std::int32_t slot = nextReceiveSlot.fetch_add(1);
    receiveSlots[slot] = instance;
    return slot;
}

void InstanceRegistry::releaseReceiveSlotLocked(std::int32_t slot, RaveltoProcessor* instance) {
    // Slot numbers start at 1, so the -1 of an instance without a slot stops here.
    if (slot < 1)
        return;
    const auto it = receiveSlots.find(slot);
    if (it != receiveSlots.end() && it->second == instance)
        receiveSlots.erase(it);
}

void GlobalPluginState::unregisterLocked(RaveltoProcessor* instance, std::int32_t receiveSlot) {
    instances.erase(instance);
    releaseReceiveSlotLocked(receiveSlot, instance);
}

GlobalPluginState& getGlobalPluginState() {
    static GlobalPluginState state;  // thread-safe first-use construction
    return state;
}

}  // namespace ravelto::processor
