#include "registry/SlotClaim.h"

namespace ravelto::registry {

std::int32_t claimSavedSlotLocked(InstanceRegistry& registry, std::int32_t savedSlot, InstanceKey instance,
                                  std::int32_t heldSlot) {
    if (savedSlot < 1)
        return savedSlot;
    std::int32_t slot = savedSlot;
    if (savedSlot > kMaxSavedSlot) {
        // No project holds that many tracks: a saved number this large would
        // only push every later number towards overflow. Take a fresh one.
        slot = registry.nextReceiveSlot.fetch_add(1);
    } else {
        // Numbers only grow: later claims start above the saved one.
        const std::int32_t wanted = savedSlot + 1;
        std::int32_t next = registry.nextReceiveSlot.load();
        while (next < wanted && !registry.nextReceiveSlot.compare_exchange_weak(next, wanted)) {
        }
        if (auto it = registry.receiveSlots.find(slot); it != registry.receiveSlots.end() && it->second != instance)
            slot = registry.nextReceiveSlot.fetch_add(1);
    }
    if (heldSlot >= 1 && heldSlot != slot)
        registry.releaseReceiveSlotLocked(heldSlot, instance);
    registry.receiveSlots[slot] = instance;
    return slot;
}

}  // namespace ravelto::registry
