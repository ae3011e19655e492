// Claiming a saved receive slot in the process's registry.

#include <gtest/gtest.h>

#include <cstdint>

#include "registry/SlotClaim.h"

namespace ravelto::registry {
namespace {

InstanceKey instance(std::uint64_t n) { return InstanceKey{n}; }

TEST(SlotClaim, ASavedSlotAboveTheHandedOutOnesRaisesTheNextNumber) {
    InstanceRegistry registry;
    std::lock_guard lock(registry.mutex);
    EXPECT_EQ(registry.claimReceiveSlotLocked(instance(1)), 1);
    EXPECT_EQ(registry.claimReceiveSlotLocked(instance(2)), 2);
    // Claiming 5 lifts the counter from 3 to 6, so the next claim gives 6 and numbers 3 and 4 are
    // skipped. The -1 says that the instance held no slot before.
    EXPECT_EQ(claimSavedSlotLocked(registry, 5, instance(3), -1), 5);
    EXPECT_EQ(registry.receiveSlots.at(5), instance(3));
    EXPECT_EQ(registry.claimReceiveSlotLocked(instance(4)), 6);
}

TEST(SlotClaim, ASlotHeldByAnotherInstanceIsReplacedByAFreshOne) {
    InstanceRegistry registry;
    std::lock_guard lock(registry.mutex);
    EXPECT_EQ(registry.claimReceiveSlotLocked(instance(1)), 1);
    // Slot 1 belongs to instance 1. The counter is already at 2, so the raise changes nothing and
    // the fresh number is 2.
    EXPECT_EQ(claimSavedSlotLocked(registry, 1, instance(2), -1), 2);
    EXPECT_EQ(registry.receiveSlots.at(1), instance(1));
    EXPECT_EQ(registry.receiveSlots.at(2), instance(2));
}

TEST(SlotClaim, ItsOwnSlotIsKeptAndAnOldOneReleased) {
    InstanceRegistry registry;
    std::lock_guard lock(registry.mutex);
    const auto held = registry.claimReceiveSlotLocked(instance(1));
    // Here held is 1. Claiming it again finds the same instance as holder and releases nothing;
    // claiming 7 then releases 1, which leaves a single entry.
    EXPECT_EQ(claimSavedSlotLocked(registry, held, instance(1), held), held);
    EXPECT_EQ(claimSavedSlotLocked(registry, 7, instance(1), held), 7);
    EXPECT_EQ(registry.receiveSlots.count(held), 0u);
    EXPECT_EQ(registry.receiveSlots.size(), 1u);
}

TEST(SlotClaim, NoSlotLeavesTheRegistryAlone) {
    InstanceRegistry registry;
    std::lock_guard lock(registry.mutex);
    const auto held = registry.claimReceiveSlotLocked(instance(1));
    // Values below 1 return before the map or the counter is touched, so the next number stays 2.
    for (std::int32_t saved : {0, -1, -500}) {
        EXPECT_EQ(claimSavedSlotLocked(registry, saved, instance(1), held), saved);
        EXPECT_EQ(registry.receiveSlots.size(), 1u);
        EXPECT_EQ(registry.nextReceiveSlot.load(), 2);
    }
}

TEST(SlotClaim, AnUnbelievableSlotTakesAFreshOne) {
    InstanceRegistry registry;
    std::lock_guard lock(registry.mutex);
    // This is the largest 32-bit value: raising the counter to one above it would overflow, so the
    // counter's own 1 is handed out.
    EXPECT_EQ(claimSavedSlotLocked(registry, 2147483647, instance(1), -1), 1);
    EXPECT_EQ(registry.nextReceiveSlot.load(), 2);
}

}  // namespace
}  // namespace ravelto::registry
