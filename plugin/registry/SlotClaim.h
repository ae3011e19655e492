#pragma once

// Claiming the receive slot a saved state names, in the process's registry.

#include <cstdint>

#include "registry/InstanceRegistry.h"

namespace ravelto::registry {

// Saved slot numbers above this are not believed (a fresh slot is taken).
inline constexpr std::int32_t kMaxSavedSlot = 1 << 20;

// With `registry.mutex` held. A saved slot below 1 is returned as it is and
// the registry is left alone. Otherwise the saved number is claimed unless
// another instance holds it, in which case a fresh number is taken; numbers
// handed out later always lie above it. A different slot this instance held
// before is released, so the registry never maps two numbers to it.
std::int32_t claimSavedSlotLocked(InstanceRegistry& registry, std::int32_t savedSlot, InstanceKey instance,
                                  std::int32_t heldSlot);

}  // namespace ravelto::registry
