// The record detector over a host window tree of the test's making: the
// scan cadence without a button, the button found by label or by fallback,
// the stale-button overrule, the reverse hold, the debounce, and two
// instances sharing one take.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/host-ui/FakeHostUi.h"
#include "takes/watch/RecordDetector.h"
#include "takes/watch/tests/TakeTestDoubles.h"

namespace ravelto::takes {
namespace {

using platform::FakeHostUi;
using platform::UiObject;
using testing::RecordingLog;

// Steps record detectors tick by tick against a fake host window tree and checks the edges they
// return, the lines they log and the calls they make on their listener. World holds what instances
// share: the global take state, the tree and the process state. Detector wraps one instance with
// its own log, listener and reading, and its tick() advances the reading before handing it to the
// code under test. World is declared first in each test because detectors are built on references
// into it. Time is simulated, so a test controls it by counting ticks.
struct CountingListener final : DetectorListener {
    void ownerTick(bool isOwner, bool) override { ownerTicks += isOwner ? 1 : 0; }
    OwnerStart ownerStart() override {
        ++ownerStarts;
        take = "take" + std::to_string(ownerStarts);
        return {false, true};
    }
    // Derived from the id alone: ownerStart() opens a take, endTake() and handOff() close it, and
    // adopt() opens it again if the baton carries an id.
    bool holdsOpenTake() const override { return !take.empty(); }
    void started(bool, std::int64_t) override { ++starts; }
    void stopping(bool, std::int64_t) override { ++stops; }
    void stopped() override {}
    void endTake() override {
        ++ownerStops;
        take.clear();
    }
    // The id moves into the baton and is cleared here, so after a hand-off this listener no longer
    // claims the take that adopt() gives to another.
    TakeBaton handOff() override {
        TakeBaton baton;
        baton.takeId = take;
        take.clear();
        return baton;
    }
    void adopt(const TakeBaton& baton) override { take = baton.takeId; }
    int ownerTicks = 0, ownerStarts = 0, starts = 0, stops = 0, ownerStops = 0;
    std::string take;  // the take this instance speaks for
};

// One instance's detector with its own process state and a tree to play with.
struct Detector {
    // The address of this harness is the instance's identity, which the two-instance test compares
    // with recordingOwner, so a Detector must not be copied or moved once built. The log is
    // declared ahead of the detector member because its reference is passed here.
    explicit Detector(ravelto::takes::SharedTakeState& state, FakeHostUi& tree, DetectorProcessState& process,
                      model::Role effectiveRole = model::Role::Send)
        : detector(this, state, tree, log, process), role(effectiveRole) {}

    RecordDetector::Edge tick() {
        ++ticks;
        // The callback count rises only while liveAudio is set; a frozen count is how a test
        // simulates audio that has stopped. The clock moves 33 ms either way, so about 30 ticks
        // make a second.
        reading.audioCallbackCount += liveAudio ? 1 : 0;
        reading.nowNs += 33'000'000;
        DetectorFacts facts;
        facts.role = role;
        return detector.tick(reading, facts, listener);
    }
    // Ticks until an edge or `limit` ticks; returns the tick count used.
    int ticksUntilEdge(int limit, RecordDetector::Edge& edge) {
        // The count returned is relative to this call, not to the running total in ticks. The edge
        // is assigned inside the condition, so the caller gets the one that ended the loop.
        for (int i = 1; i <= limit; ++i)
            if ((edge = tick()) != RecordDetector::Edge::None)
                return i;
        edge = RecordDetector::Edge::None;
        return -1;
    }

    RecordingLog log;
    CountingListener listener;
    RecordDetector detector;
    model::Role role;
    DetectorReading reading;
    bool liveAudio = true;
    int ticks = 0;
};

struct World {
    std::unique_ptr<ravelto::takes::SharedTakeState> global = std::make_unique<ravelto::takes::SharedTakeState>();
    FakeHostUi tree;
    DetectorProcessState process;
    // The window and its content view are made from tree in their initializers, so tree has to
    // stay declared above them.
    UiObject window = tree.addWindow("NSWindow", "Live Set", true, {0, 0, 1200, 800});
    UiObject content = tree.addView(window, {{"NSView", {}}});

    // The letters are Objective-C type codes: q is a 64-bit integer, i an int and, in addButton(),
    // B a bool. The dump prints them beside each value.
    static FakeHostUi::Class button(std::int64_t state) {
        return {"CLgTransportButton", {{"transportButtonState", "q", state}, {"mFlags", "i", 3}}};
    }
    UiObject addButton(std::int64_t state, const char* label = nullptr) {
        // Two classes are given, each with its own variable. The dump test expects
        // transportButtonState and mEnabled for the same button, so both levels have to be read.
        const UiObject b = tree.addView(content, {button(state), {"CLgButton", {{"mEnabled", "B", 1}}}});
        // A null label leaves the button unlabelled, which is what the fallback search needs.
        if (label != nullptr)
            tree.setLabel(b, std::string(label));
        return b;
    }
};

TEST(RecordDetector, WithoutAButtonItScansOnTicksOneTwoThreeThenEveryThirty) {
    World w;
    w.tree.setInspectable(false);
    Detector d(*w.global, w.tree, w.process);
    std::vector<int> scannedOn;
    for (int tick = 1; tick <= 100; ++tick) {
        // Comparing the counter around a single tick ties each scan to the tick that made it.
        const int before = d.detector.scansMade();
        d.tick();
        if (d.detector.scansMade() != before)
            scannedOn.push_back(tick);
    }
    // After the three opening scans the step is 30: 3 + 30 = 33, then 63 and 93. The next would be
    // 123, beyond the 100 ticks run here.
    EXPECT_EQ(scannedOn, (std::vector<int>{1, 2, 3, 33, 63, 93}));
    // A platform without a host window tree says so once.
    EXPECT_EQ(d.log.count("test tree — the host playhead is the only record source"), 1);
}

TEST(RecordDetector, WithoutAButtonThePlayheadDrivesTheEdgesAndTheMissLineComesEveryNinetyPolls) {
    World w;
    Detector d(*w.global, w.tree, w.process);
    d.reading.playheadRecording = true;
    RecordDetector::Edge edge;
    // The playhead records from the first tick, and the candidate has to hold for three, so the
    // Start edge falls on tick 3.
    EXPECT_EQ(d.ticksUntilEdge(10, edge), 3);
    EXPECT_EQ(edge, RecordDetector::Edge::Start);
    while (d.detector.pollCount() < 180)
        d.tick();
    EXPECT_EQ(d.log.count("Record poll: NO buttons found (pollCount=90)", true), 1);
    EXPECT_EQ(d.log.count("Record poll: NO buttons found (pollCount=180)", true), 1);
    // The shorter text matches both lines above, so a total of 2 shows that no other poll wrote
    // one.
    EXPECT_EQ(d.log.count("Record poll: NO buttons found", true), 2);
}

// The number of ticks the playhead reports recording, and whether that is long enough for an edge.
// The second value also sets the playhead level afterwards.
struct Flip {
    int ticks;
    bool edge;
};

TEST(RecordDetector, ACandidateMustHoldThreeTicksToMakeAnEdge) {
    for (const Flip flip : {Flip{1, false}, Flip{2, false}, Flip{3, true}}) {
        SCOPED_TRACE(flip.ticks);
        World w;
        Detector d(*w.global, w.tree, w.process);
        int edges = 0;
        d.reading.playheadRecording = true;
        for (int i = 0; i < flip.ticks; ++i)
            edges += d.tick() != RecordDetector::Edge::None ? 1 : 0;
        // For 1 or 2 ticks the playhead drops back before the debounce is complete. For 3 it stays
        // up; letting it fall would add a Stop edge within the five ticks below and make the count
        // 2.
        d.reading.playheadRecording = flip.edge;  // a started take stays recorded
        for (int i = 0; i < 5; ++i)
            edges += d.tick() != RecordDetector::Edge::None ? 1 : 0;
        EXPECT_EQ(edges, flip.edge ? 1 : 0);
        EXPECT_EQ(d.log.count("debounce 1/3"), 1);
        EXPECT_EQ(d.detector.recState(), flip.edge);
    }
}

TEST(RecordDetector, TheButtonLabelledRecordIsPreferredOverTheFallback) {
    World w;
    const UiObject other = w.addButton(0);
    const UiObject record = w.addButton(0, "Record");
    // This button comes last and has the state variable, so the fallback rule would pick it. Only
    // the label can make the middle button win.
    w.addButton(0, "Play");
    Detector d(*w.global, w.tree, w.process);
    d.tick();
    EXPECT_EQ(d.log.count("Record button identified by label=\"Record\"", true), 1);
    EXPECT_TRUE(d.detector.dumpDone());
    EXPECT_EQ(d.log.count("=== dumpUIHierarchy START ===", true), 1);
    EXPECT_EQ(d.log.count("btn[1]: label=\"Record\"", true), 1);
    EXPECT_EQ(d.log.count("btn[0] ivar transportButtonState (q) = 0", true), 1);
    EXPECT_EQ(d.log.count("btn[0] ivar mEnabled (B) = 1", true), 1);

    w.tree.setVariable(other, "transportButtonState", 1);  // not the record button
    // Five ticks outlast the three-tick debounce, so a change wrongly taken from the other button
    // would show up as an edge.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(d.tick(), RecordDetector::Edge::None);
    w.tree.setVariable(record, "transportButtonState", 1);
    RecordDetector::Edge edge;
    EXPECT_EQ(d.ticksUntilEdge(5, edge), 3);
    EXPECT_EQ(edge, RecordDetector::Edge::Start);
    EXPECT_EQ(d.log.count("*** transportButtonState TRANSITION: 0 -> 1", true), 1);
    EXPECT_EQ(d.log.count("TAKE-TRUTH: the DAW reported recording (src=button, case=unknown)"), 1);
}

TEST(RecordDetector, WithoutALabelTheLastButtonWithTheStateVariableWins) {
    World w;
    const UiObject first = w.addButton(0);
    const UiObject unreadable = w.addButton(0, "Record");
    // The label text is Record, so this button would win if it could be read. The raised error
    // must neither end the scan nor select it.
    w.tree.setLabelThrows(unreadable, true);  // a label that raises counts as none
    const UiObject last = w.addButton(0);
    // This view is added after the last real button, which shows that being last counts only among
    // views that have the state variable.
    w.tree.addView(w.content, {{"CLgTransportButton", {}}});  // no state variable
    Detector d(*w.global, w.tree, w.process);
    d.tick();
    EXPECT_EQ(d.log.count("Record button identified by fallback", true), 1);
    w.tree.setVariable(first, "transportButtonState", 1);
    w.tree.setVariable(unreadable, "transportButtonState", 1);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(d.tick(), RecordDetector::Edge::None);
    // The value is 2 rather than 1, so the edge must not depend on the state being exactly 1.
    w.tree.setVariable(last, "transportButtonState", 2);
    RecordDetector::Edge edge;
    EXPECT_EQ(d.ticksUntilEdge(5, edge), 3);
}

TEST(RecordDetector, AStaleButtonIsOverruledAfterThreeHundredStoppedTicksOfLiveAudio) {
    World w;
    const UiObject fossil = w.addButton(1, "Record");
    Detector d(*w.global, w.tree, w.process);
    RecordDetector::Edge edge;
    ASSERT_EQ(d.ticksUntilEdge(5, edge), 3);  // the button says recording
    // The host keeps a stale copy of its transport alive outside its windows.
    w.tree.detach(fossil);
    // Pins the total at 3, since the next expectation subtracts it.
    ASSERT_EQ(d.ticks, 3);
    // Three hundred ticks with tick 3 as the first of them end on tick 302. ticksUntilEdge()
    // counts from its own call, so it returns 302 - 3 = 299.
    EXPECT_EQ(d.ticksUntilEdge(400, edge), 302 - 3);
    EXPECT_EQ(edge, RecordDetector::Edge::Stop);
    EXPECT_EQ(d.log.count("RecordDetector OVERRULED"), 1);
    // The overrule also drops the button, so its stale state of 1 cannot start the take again.
    EXPECT_FALSE(d.detector.hasButton());
}

TEST(RecordDetector, NoOverruleWithoutLiveAudio) {
    World w;
    w.addButton(1, "Record");
    Detector d(*w.global, w.tree, w.process);
    d.liveAudio = false;
    RecordDetector::Edge edge;
    ASSERT_EQ(d.ticksUntilEdge(5, edge), 3);
    // 600 ticks is twice the overrule limit, yet with the callback count frozen the button's word
    // stands and no edge comes.
    EXPECT_EQ(d.ticksUntilEdge(600, edge), -1);
    EXPECT_EQ(d.log.count("OVERRULED"), 0);
}

TEST(RecordDetector, AButtonSayingStoppedWhileThePlayheadRecordsHoldsTheTakeOpen) {
    World w;
    const UiObject record = w.addButton(1, "Record");
    Detector d(*w.global, w.tree, w.process);
    d.reading.playheadRecording = d.reading.playheadPlaying = true;
    RecordDetector::Edge edge;
    ASSERT_EQ(d.ticksUntilEdge(5, edge), 3);
    // The button now says stopped while the playhead still records. Taken at its word, it would
    // end the take after three ticks.
    w.tree.setVariable(record, "transportButtonState", 0);
    w.tree.detach(record);  // rebuilt by the host; the playhead is the source once it is forgotten
    d.tick();
    EXPECT_TRUE(d.detector.hasButton());
    d.tick();  // second live-audio tick: forgotten
    EXPECT_FALSE(d.detector.hasButton());
    EXPECT_EQ(d.log.count("holding the take open (reverse-M4DSXN)"), 1);
    // Thirty ticks are ten times the debounce, so a Stop that was merely delayed would appear
    // here.
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(d.tick(), RecordDetector::Edge::None);
    EXPECT_TRUE(d.detector.recState());
    // With the button forgotten the playhead decides, and its fall goes through the usual
    // three-tick debounce.
    d.reading.playheadRecording = false;
    EXPECT_EQ(d.ticksUntilEdge(5, edge), 3);
    EXPECT_EQ(edge, RecordDetector::Edge::Stop);
}

TEST(RecordDetector, AViewTheHostDestroysIsForgottenAndScanningResumes) {
    World w;
    const UiObject record = w.addButton(0, "Record");
    Detector d(*w.global, w.tree, w.process);
    d.tick();
    ASSERT_TRUE(d.detector.hasButton());
    // Unlike detach(), after which the button is still held for a while, remove() makes
    // hasButton() false at once, before another tick runs.
    w.tree.remove(record);
    EXPECT_FALSE(d.detector.hasButton());
    const int scans = d.detector.scansMade();
    d.tick();
    EXPECT_EQ(d.detector.scansMade(), scans + 1);
}

TEST(RecordDetector, TwoInstancesOnOneTakeHaveOneOwnerWhoSpeaksBothEdges) {
    World w;
    Detector first(*w.global, w.tree, w.process);
    Detector second(*w.global, w.tree, w.process);
    first.reading.playheadRecording = second.reading.playheadRecording = true;
    // Both instances see the same playhead, but first ticks ahead of second in each round. It
    // completes its debounce first and claims the ownership.
    for (int i = 0; i < 3; ++i) {
        first.tick();
        second.tick();
    }
    EXPECT_EQ(w.global->recordingOwner.load(), &first);
    EXPECT_TRUE(w.global->recording.load());
    EXPECT_EQ(first.listener.ownerStarts, 1);
    EXPECT_EQ(second.listener.ownerStarts, 0);
    // The instance that does not own the take is still told that it started; only the owner's part
    // is withheld from it.
    EXPECT_EQ(second.listener.starts, 1);
    EXPECT_EQ(second.log.count(" [not owner — edge suppressed]"), 1);
    EXPECT_EQ(first.log.count("(anchor pending first roll)"), 1);
    // The two logs are added up because the line belongs to the take, not to an instance.
    EXPECT_EQ(first.log.count("TAKE-TRUTH") + second.log.count("TAKE-TRUTH"), 1);

    first.reading.playheadRecording = second.reading.playheadRecording = false;
    for (int i = 0; i < 3; ++i) {
        // The order is reversed so that second finishes its debounce while first still owns the
        // take. Its stop must leave the owner's to be spoken by first.
        second.tick();  // the other instance sees the stop first
        first.tick();
    }
    EXPECT_EQ(second.log.count("Falling edge on NON-owner instance — stop suppressed"), 1);
    EXPECT_EQ(second.listener.ownerStops, 0);
    EXPECT_EQ(first.listener.ownerStops, 1);
    EXPECT_EQ(first.log.count("Global recording flag cleared by CAS owner"), 1);
    EXPECT_FALSE(w.global->recording.load());
    EXPECT_EQ(w.global->recordingOwner.load(), nullptr);
}

TEST(RecordDetector, APureReceiverNeverOwnsButClearsAnOwnerlessFlag) {
    World w;
    Detector receiver(*w.global, w.tree, w.process, model::Role::Receive);
    receiver.reading.playheadRecording = true;
    for (int i = 0; i < 3; ++i)
        receiver.tick();
    // The receiver raises the shared flag without putting itself down as owner.
    EXPECT_TRUE(w.global->recording.load());
    EXPECT_EQ(w.global->recordingOwner.load(), nullptr);
    EXPECT_EQ(receiver.listener.ownerStarts, 0);
    receiver.reading.playheadRecording = false;
    for (int i = 0; i < 3; ++i)
        receiver.tick();
    // With no owner to do it, the falling edge of a non-owner has to clear the flag, or it would
    // stay up after the take.
    EXPECT_FALSE(w.global->recording.load());
    EXPECT_EQ(receiver.log.count("Falling edge on NON-owner"), 1);
}

TEST(RecordDetector, TheTakeTruthLineIsNotWrittenWhenTheCompanionSaidItFirst) {
    World w;
    // Set before the first tick, as if the other side had already written the line for this take.
    // The three ticks below still complete a start.
    w.global->takeTruthSaid = true;
    Detector d(*w.global, w.tree, w.process);
    d.reading.playheadRecording = true;
    for (int i = 0; i < 3; ++i)
        d.tick();
    EXPECT_EQ(d.log.count("TAKE-TRUTH"), 0);
}

TEST(RecordDetector, TheTimerLineComesEveryNinetyTicksOfAllInstancesTogether) {
    World w;
    Detector a(*w.global, w.tree, w.process);
    Detector b(*w.global, w.tree, w.process);
    for (int i = 0; i < 90; ++i) {
        a.tick();
        b.tick();
    }
    // 90 rounds of two instances are 180 ticks, and one line per 90 gives 2 across both logs.
    EXPECT_EQ(a.log.count("TIMER[") + b.log.count("TIMER["), 2);
}

TEST(RecordDetector, AnUnchangedTreeIsNotDumpedAgain) {
    World w;
    Detector d(*w.global, w.tree, w.process);
    // Forty ticks take in the scans on ticks 1, 2, 3 and 33, yet an unchanged tree yields one
    // dump.
    for (int i = 0; i < 40; ++i)
        d.tick();
    EXPECT_EQ(d.log.count("=== dumpUIHierarchy START ===", true), 1);
    EXPECT_EQ(d.log.count("Record button NOT FOUND", true), 1);
    // Each scan that was begun must also be ended, including those that find nothing.
    EXPECT_EQ(w.tree.scansBegun(), w.tree.scansEnded());
    // Verbose logging lifts the limit on repeats: ticks 41 to 70 include the scan on tick 63,
    // which writes the second dump.
    d.log.verboseOn = true;
    for (int i = 0; i < 30; ++i)
        d.tick();
    EXPECT_EQ(d.log.count("=== dumpUIHierarchy START ===", true), 2);
}

}  // namespace
}  // namespace ravelto::takes
