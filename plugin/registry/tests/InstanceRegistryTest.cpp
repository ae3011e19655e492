// The process's registry of instances: keys, slots and leaving.

#include <gtest/gtest.h>

#include "registry/InstanceRegistry.h"

namespace ravelto::registry {
namespace {

// The registry stores only pointers to these and calls nothing on them in this test, so an empty
// override is enough to tell three instances apart.
struct QuietMember final : Member {
    void joinSharedSession(const SharedSession&) override {}
};

TEST(Registry, SlotsOnlyGrowAndReleaseChecksTheHolder) {
    InstanceRegistry state;
    QuietMember ma, mb, mc;
    std::lock_guard lock(state.mutex);
    const InstanceKey a = state.joinLocked(ma);
    const InstanceKey b = state.joinLocked(mb);
    const InstanceKey c = state.joinLocked(mc);
    EXPECT_NE(a, b);
    const int slotA = state.claimReceiveSlotLocked(a);
    const int slotB = state.claimReceiveSlotLocked(b);
    EXPECT_EQ(slotA, 1);
    EXPECT_EQ(slotB, 2);

    state.releaseReceiveSlotLocked(slotA, b);  // not b's slot: kept
    EXPECT_EQ(state.receiveSlots.at(1), a);

    // Leaving erases slot 1 but the counter stays at 3, so c gets 3 and not the freed 1. The two
    // members left are b and c.
    state.leaveLocked(a, slotA);
    EXPECT_EQ(state.receiveSlots.count(1), 0u);
    EXPECT_EQ(state.claimReceiveSlotLocked(c), 3);
    EXPECT_EQ(state.members.size(), 2u);
}

}  // namespace
}  // namespace ravelto::registry
