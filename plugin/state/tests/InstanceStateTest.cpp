// Saving and restoring through a fake instance: whole plans or nothing, the
// messages, and save-restore-save giving the same bytes.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "state/InstanceState.h"
#include "state/StateTree.h"

namespace ravelto::state {
namespace {

// Keeps its state in a plain SavedState and follows a RestorePlan field by field, so a test can
// compare whole states. The applied counter and the collected lines show how often a restore went
// through and what it reported.
class FakeInstance : public StateHost {
public:
    SavedState fields;
    bool streamed = false;
    bool restored = false;
    bool hostNamed = false;
    bool onMasterBus = false;
    int applied = 0;
    std::vector<std::string> lines;

    SavedState currentState() override { return fields; }
    RestoreTarget restoreTarget() override {
        RestoreTarget t;
        t.instance = this;
        // applyRestore sets restored, so a second restore into the same object is planned as live
        // even if it never streamed.
        t.live = streamed || restored;
        t.hostTrackNameSeen = hostNamed;
        t.trackName = fields.trackName;
        t.onMasterBus = onMasterBus;
        t.roleUser = model::roleFromNumber(fields.roleUser).value_or(model::Role::Send);
        t.roleSource = fields.roleSource;
        t.masterRecord = fields.masterRecord;
        return t;
    }
    void applyRestore(const RestorePlan& plan) override {
        ++applied;
        fields.monitorLevel = plan.monitorLevel;
        if (plan.replaceTrackName)
            fields.trackName = plan.trackName;
        fields.serverHost = plan.serverHost;
        fields.serverPort = plan.serverPort;
        fields.receiveSlot = plan.savedSlot;
        fields.roleUser = model::roleNumber(plan.roleUser);
        fields.roleSource = plan.roleSource;
        fields.masterRecord = plan.masterRecord;
        // An empty uid asks for a new one; the fixed text "fresh" makes that replacement visible
        // to a test.
        fields.instanceUid = plan.instanceUid.empty() ? "fresh" : plan.instanceUid;
        fields.subscribedSourceUid = plan.subscribedSourceUid;
        fields.stemName = plan.stemName;
        restored = true;
    }
    void log(const std::string& line) override { lines.push_back(line); }
};

// The role stays 0 (Send): with source 1, a saved Receive or Session is turned into automatic Send
// on restore, and the save-restore-save comparison would no longer match.
SavedState someState() {
    SavedState s;
    s.trackName = "Bass";
    s.stemName = "Low end";
    s.instanceUid = "0123456789abcdef0123456789abcdef";
    s.receiveSlot = 3;
    s.roleSource = 1;
    s.monitorLevel = 0.3f;
    return s;
}

TEST(InstanceState, SaveRestoreSaveGivesTheSameBytes) {
    FakeInstance a;
    a.fields = someState();
    const auto first = saveInstanceState(a);
    FakeInstance b;
    ASSERT_TRUE(restoreInstanceState(b, first));
    EXPECT_EQ(saveInstanceState(b), first);
    // Restoring into the instance that saved it changes nothing either.
    ASSERT_TRUE(restoreInstanceState(a, first));
    EXPECT_EQ(saveInstanceState(a), first);
}

// Each blob fails in readTree on the type name: no bytes, an empty name, a text with no NUL, and
// an empty name followed by other bytes. The whole state is compared so that a partial restore
// would show.
TEST(InstanceState, UnreadableBytesChangeNothing) {
    const std::vector<std::vector<std::uint8_t>> blobs = {{}, {0}, {'x', 'y'}, {0, 1, 2, 3}};
    for (const auto& blob : blobs) {
        FakeInstance b;
        b.fields = someState();
        EXPECT_FALSE(restoreInstanceState(b, blob));
        EXPECT_EQ(b.applied, 0);
        EXPECT_EQ(b.fields, someState());
        ASSERT_EQ(b.lines.size(), 1u);
        EXPECT_NE(b.lines[0].find("hold no saved state — nothing restored"), std::string::npos);
    }
}

TEST(InstanceState, ACutStateIsAppliedOnceWithDefaultsAndSaysSo) {
    FakeInstance a;
    a.fields = someState();
    auto bytes = saveInstanceState(a);
    // This relies on the fixed property order: the cut has to fall after the track name and before
    // the stem name and uid are complete. A new or longer property may move it.
    bytes.resize(bytes.size() / 2);
    FakeInstance b;
    ASSERT_TRUE(restoreInstanceState(b, bytes));
    EXPECT_EQ(b.applied, 1);
    EXPECT_EQ(b.fields.trackName, "Bass");     // before the cut
    EXPECT_EQ(b.fields.stemName, "");          // after it: the default
    EXPECT_EQ(b.fields.instanceUid, "fresh");  // an empty uid is replaced
    ASSERT_FALSE(b.lines.empty());
    EXPECT_NE(b.lines[0].find("STATE-RESTORE["), std::string::npos);
    EXPECT_NE(b.lines[0].find("the rest take their defaults"), std::string::npos);
}

TEST(InstanceState, TheSecondRestoreIsAlwaysLive) {
    SavedState receive = someState();
    receive.roleUser = 1;
    receive.roleSource = 1;
    FakeInstance b;
    const auto bytes = encodeSavedState(receive);
    ASSERT_TRUE(restoreInstanceState(b, bytes));
    EXPECT_EQ(b.fields.roleUser, 0);
    EXPECT_EQ(b.fields.roleSource, 0);
    ASSERT_EQ(b.lines.size(), 1u);
    EXPECT_NE(b.lines[0].find("chose RECEIVE"), std::string::npos);
    // Emptied so that the count of one line below covers the second restore alone.
    b.lines.clear();
    // A fresh instance keeps an automatic Session with master record, so its refusal here shows
    // that the first restore made the instance live.
    SavedState session = someState();
    session.roleUser = 2;
    session.roleSource = 0;
    session.masterRecord = true;
    ASSERT_TRUE(restoreInstanceState(b, encodeSavedState(session)));
    EXPECT_EQ(b.fields.roleUser, 0);
    EXPECT_FALSE(b.fields.masterRecord);
    ASSERT_EQ(b.lines.size(), 1u);
    EXPECT_NE(b.lines[0].find("LIVE instance"), std::string::npos);
}

}  // namespace
}  // namespace ravelto::state
