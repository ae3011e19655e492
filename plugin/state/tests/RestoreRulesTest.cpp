// The restore rules as a table: what a saved state does to a fresh or a live
// instance, on an ordinary track or the master bus, and what it logs.

#include <gtest/gtest.h>

#include <string>

#include "state/RestoreRules.h"

namespace ravelto::state {
namespace {

// Leaves the track name at its default "Track 1", the name fresh() uses too, so the name gives the
// rules nothing to log.
SavedState roleState(std::int32_t user, std::int32_t source, bool master) {
    SavedState s;
    s.roleUser = user;
    s.roleSource = source;
    s.masterRecord = master;
    return s;
}

// One row of the role table: the saved state and the target going in, then the role, flags and log
// expected from planRestore. Roles are held as numbers, as in SavedState, and compared through
// roleNumber.
struct RoleCase {
    const char* what;
    SavedState saved;
    RestoreTarget target;
    std::int32_t roleUser, roleSource;
    bool masterRecord, roleRestored, hiddenReceive;
    const char* logStart;  // nullptr: nothing logged
};

// Here master means the master bus, while in live() it means the master record flag.
RestoreTarget fresh(bool master = false) {
    RestoreTarget t;
    t.onMasterBus = master;
    t.trackName = "Track 1";
    return t;
}

// Starts from fresh(), so the track is an ordinary one named "Track 1"; the role arguments are
// what the instance holds before the restore.
RestoreTarget live(model::Role user, std::int32_t source, bool master) {
    RestoreTarget t = fresh();
    t.live = true;
    t.roleUser = user;
    t.roleSource = source;
    t.masterRecord = master;
    return t;
}

// In these rows a fresh instance takes a saved Send with its source and master record, and keeps
// Session only when it was automatic. Receive turns into automatic Send, but is flagged and logged
// only when its source is 1 and the track is an ordinary one. A live instance keeps its own role
// and logs only if the loaded one differs, except that a current Receive becomes automatic Send
// and is logged even when the loaded role is the same.
TEST(RestoreRules, Roles) {
    const RoleCase cases[] = {
        {"fresh: automatic send", roleState(0, 0, false), fresh(), 0, 0, false, true, false, nullptr},
        {"fresh: user send with master record", roleState(0, 1, true), fresh(), 0, 1, true, true, false, nullptr},
        {"fresh: hidden Receive on a track", roleState(1, 1, false), fresh(), 0, 0, false, true, true,
         "ROLE[0x1]: the saved state on track 'Track 1' chose RECEIVE"},
        {"fresh: hidden Receive on the master bus", roleState(1, 1, false), fresh(true), 0, 0, false, true, false,
         nullptr},
        {"fresh: Receive with automatic source", roleState(1, 0, false), fresh(), 0, 0, false, true, false, nullptr},
        {"fresh: Session by the user becomes automatic send", roleState(2, 1, true), fresh(), 0, 0, false, true, false,
         nullptr},
        {"fresh: Session automatic stays", roleState(2, 0, true), fresh(), 2, 0, true, true, false, nullptr},
        {"fresh: unknown role numbers", roleState(7, 5, false), fresh(), 0, 0, false, true, false, nullptr},
        {"fresh: negative role", roleState(-1, 1, false), fresh(), 0, 1, false, true, false, nullptr},
        {"live: same role logs nothing", roleState(0, 0, false), live(model::Role::Send, 0, false), 0, 0, false, false,
         false, nullptr},
        {"live: master record on is ignored", roleState(0, 0, true), live(model::Role::Send, 0, false), 0, 0, false,
         false, false,
         "ROLE[0x1]: state loaded into a LIVE instance on track 'Track 1' — kept Auto (Send) (master record off), "
         "ignored the loaded Auto (Send) (master record on): a restore never flips a live role"},
        {"live: a different user role is ignored", roleState(0, 1, false), live(model::Role::Send, 0, false), 0, 0,
         false, false, false,
         "ROLE[0x1]: state loaded into a LIVE instance on track 'Track 1' — kept Auto (Send) (master record "
         "off), ignored the loaded Send (master record off)"},
        {"live: a current Receive becomes Send", roleState(1, 1, false), live(model::Role::Receive, 1, false), 0, 0,
         false, false, false,
         "ROLE[0x1]: state loaded into a LIVE instance on track 'Track 1' — kept Receive (master record off), "
         "ignored the loaded Receive (master record off)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RestoreTarget target = c.target;
        // A fixed pointer value makes the instance print as 0x1, which the expected log texts
        // contain; a real address could change from run to run.
        target.instance = reinterpret_cast<const void*>(std::uintptr_t(1));
        const RestorePlan plan = planRestore(c.saved, target);
        EXPECT_EQ(model::roleNumber(plan.roleUser), c.roleUser);
        EXPECT_EQ(plan.roleSource, c.roleSource);
        EXPECT_EQ(plan.masterRecord, c.masterRecord);
        EXPECT_EQ(plan.roleRestored, c.roleRestored);
        EXPECT_EQ(plan.hiddenReceiveRestored, c.hiddenReceive);
        if (c.logStart == nullptr) {
            // The streamed message is evaluated only on failure, when the list has at least one
            // line, so front() is not called on an empty list.
            EXPECT_TRUE(plan.logLines.empty()) << plan.logLines.front();
        } else {
            ASSERT_EQ(plan.logLines.size(), 1u);
            // rfind with position 0 tests for a prefix, so a row may give just the start of a long
            // line.
            EXPECT_EQ(plan.logLines[0].rfind(c.logStart, 0), 0u) << plan.logLines[0];
        }
    }
}

// The plan refuses the saved name once the host has given one, and logs this only when the two
// differ; before that the saved name is taken silently.
TEST(RestoreRules, TheHostsTrackNameWinsOnceItWasGiven) {
    SavedState saved;
    saved.trackName = "Bass";

    RestoreTarget named = fresh();
    named.hostTrackNameSeen = true;
    named.trackName = "Drums";
    const auto kept = planRestore(saved, named);
    EXPECT_FALSE(kept.replaceTrackName);
    ASSERT_EQ(kept.logLines.size(), 1u);
    EXPECT_NE(kept.logLines[0].find("kept the host's track name 'Drums' (the saved 'Bass' is not this track's)"),
              std::string::npos);

    named.trackName = "Bass";  // the same name: nothing to say
    EXPECT_TRUE(planRestore(saved, named).logLines.empty());

    const auto replaced = planRestore(saved, fresh());
    EXPECT_TRUE(replaced.replaceTrackName);
    EXPECT_EQ(replaced.trackName, "Bass");
    EXPECT_TRUE(replaced.logLines.empty());
}

TEST(RestoreRules, NamesAreCutToSixtyFourCharacters) {
    SavedState saved;
    saved.stemName = std::string(100, 's');
    saved.subscribedSourceUid = std::string(70, 'u');
    const auto plan = planRestore(saved, fresh());
    EXPECT_EQ(plan.stemName, std::string(64, 's'));
    EXPECT_EQ(plan.subscribedSourceUid, std::string(64, 'u'));
}

TEST(RestoreRules, CharactersAreCountedNotBytes) {
    std::string accented;
    for (int i = 0; i < 70; ++i)
        accented += "é";  // two bytes each
    // 64 of the 70 characters at two bytes each give 128; a limit of 64 bytes would leave only 32
    // characters.
    EXPECT_EQ(firstCharacters(accented, 64).size(), 128u);
    EXPECT_EQ(firstCharacters("ab\xff\xfe", 3), "ab\xff");    // stray bytes count one each
    EXPECT_EQ(firstCharacters("a\xe2\x82", 5), "a\xe2\x82");  // a cut character is not completed
    EXPECT_EQ(firstCharacters("", 64), "");
}

TEST(RestoreRules, DescribesRoles) {
    using model::Role;
    // Source 0 hides the role: an automatic Session reads the same as an automatic Send, so the
    // text alone cannot tell them apart.
    EXPECT_EQ(describeRole(Role::Send, 0), "Auto (Send)");
    EXPECT_EQ(describeRole(Role::Session, 0), "Auto (Send)");
    EXPECT_EQ(describeRole(Role::Send, 1), "Send");
    EXPECT_EQ(describeRole(Role::Receive, 1), "Receive");
    EXPECT_EQ(describeRole(Role::Session, 1), "Session");
    EXPECT_EQ(describeRole(static_cast<Role>(9), 1), "?");
}

// Being live guards the role, not the level, server, slot or uid, which reach the plan unchanged.
// The saved receiveSlot arrives under the name savedSlot.
TEST(RestoreRules, EverythingElseIsCarriedOver) {
    SavedState saved;
    saved.monitorLevel = 0.25f;
    saved.serverHost = "studio.example";
    saved.serverPort = 9000;
    saved.receiveSlot = 5;
    saved.instanceUid = "abc";
    const auto plan = planRestore(saved, live(model::Role::Send, 0, false));  // a live instance takes the identity too
    EXPECT_EQ(plan.monitorLevel, 0.25f);
    EXPECT_EQ(plan.serverHost, "studio.example");
    EXPECT_EQ(plan.serverPort, 9000);
    EXPECT_EQ(plan.savedSlot, 5);
    EXPECT_EQ(plan.instanceUid, "abc");
}

}  // namespace
}  // namespace ravelto::state
