/*
 * Keeps the process-wide tables of live instances and receive slots. The functions ending in
 * Locked change them without taking the mutex, so the caller must already hold it.
 */
#include "registry/InstanceRegistry.h"

namespace ravelto::registry {

InstanceKey InstanceRegistry::joinLocked(Member& member) {
    const InstanceKey key{nextKey_++};
    members[key] = &member;
    return key;
}

void InstanceRegistry::leaveLocked(InstanceKey key, std::int32_t receiveSlot) {
    members.erase(key);
    releaseReceiveSlotLocked(receiveSlot, key);
}

std::int32_t InstanceRegistry::claimReceiveSlotLocked(InstanceKey key) {
    const std::int32_t slot = nextReceiveSlot.fetch_add(1);
    receiveSlots[slot] = key;
    return slot;
}

void InstanceRegistry::releaseReceiveSlotLocked(std::int32_t slot, InstanceKey key) {
    if (slot < 1)
        return;
    // A slot that has since passed to another key stays mapped, so a late release cannot drop the
    // new holder's entry.
    const auto it = receiveSlots.find(slot);
    if (it != receiveSlots.end() && it->second == key)
        receiveSlots.erase(it);
}

InstanceRegistry& instanceRegistry() {
    static InstanceRegistry registry;  // thread-safe first-use construction
    return registry;
}

}  // namespace ravelto::registry
