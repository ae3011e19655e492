// The take edges on their own: what goes out on both channels, in which
// order of keys, how often, and what is kept for re-sends and re-delivery.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "takes/watch/TakeEdges.h"
#include "takes/watch/TakeId.h"
#include "takes/watch/tests/TakeTestDoubles.h"
#include "takes/witnesses/TransportSnapshot.h"

namespace ravelto::takes {
namespace {

using testing::RecordingLink;
using testing::RecordingLog;

// Runs the take edges against a recording link and log and checks the JSON messages that reach the
// bridge and the cloud. The Edges harness follows the owner's order: begin the anchor, send the
// start, send the stop, then arm its re-sends. Transport captures go through the shared take
// state, where the start or the later first-roll tick picks them up. Re-sends and heartbeats
// advance by counted ticks, and re-delivery by the link's settable clock. Keys are read in
// iteration order, so comparing these lists checks the order of a message as well as its content.
std::vector<std::string> keysOf(const EdgeJson& o) {
    std::vector<std::string> keys;
    for (auto it = o.begin(); it != o.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

// Leaves the meta untouched and returns a default result, so the revision keeps the captured
// position. It records the position it was given and how often it was asked.
struct NoPunch final : AnchorPunch {
    PunchResult apply(RecordingMeta&, std::optional<std::int64_t> anchorPos) override {
        seen = anchorPos;
        ++calls;
        return {};
    }
    std::optional<std::int64_t> seen;
    int calls = 0;
};

struct Edges {
    std::unique_ptr<ravelto::takes::SharedTakeState> global = std::make_unique<ravelto::takes::SharedTakeState>();
    RecordingLink link;
    RecordingLog log;
    // Built from references to the three members above, which therefore have to be declared before
    // it.
    TakeEdges edges{*global, link, log};

    void capture(std::int64_t samples) {
        witnesses::PlayheadInfo info;
        info.hasPosition = info.hasTimeInSamples = info.hasBpm = info.hasTimeSignature = true;
        info.timeInSamples = samples;
        // 100 bpm and 3/4 differ from the reset values of 120 and 4, so a test can tell a captured
        // anchor from a default one.
        info.bpm = 100.0;
        info.timeSigNumerator = 3;
        info.timeSigDenominator = 4;
        // A fatal assertion leaves only this helper, not the calling test, and it compiles only in
        // a function returning void.
        ASSERT_TRUE(witnesses::writeTransportSnapshot(*global, info));
    }
    // The owner's start as the detector runs it.
    void start() {
        // Has to come before the send, because the start message carries either this take's anchor
        // or the pending flag.
        edges.beginAnchor();
        // The second argument is true for an edge and false for a repeat of the running state. The
        // third is true when the instance has the Receive role.
        edges.sendRecordingState(true, true, false);
    }
    void stop() {
        // The stop is sent before the re-sends are armed, since what they repeat is this very
        // message.
        edges.sendRecordingState(false, true, false);
        edges.armStopResend();
    }
};

TEST(TakeId, IsTheMillisecondClockInBase36ThenFourRandomDigits) {
    int next = 0;
    // The digit source yields 0, 7, 14 and 21, which base 36 writes as 0, 7, e and l. A fixed
    // clock and fixed digits make the whole id predictable.
    const std::string id = mintTakeId(1'700'000'000'000, [&] { return (next++ * 7) % 36; });
    EXPECT_EQ(id.size(), 12u);
    EXPECT_EQ(id.substr(0, 8), "loyw3v28");
    EXPECT_EQ(id.substr(8), "07el");
    EXPECT_EQ(base36(0), "0");
    // A negative value gives the same text as zero, so no sign can get into an id.
    EXPECT_EQ(base36(-5), "0");
    EXPECT_EQ(base36(35), "z");
    EXPECT_EQ(base36(36), "10");
}

TEST(TakeEdges, AStopWithoutAMintedTakeIdSendsNothing) {
    Edges e;
    // No start came before, so there is no id to name the take. The refusal covers both channels
    // and leaves a log line.
    e.edges.sendRecordingState(false, true, false);
    EXPECT_TRUE(e.link.bridge.empty());
    EXPECT_TRUE(e.link.cloud.empty());
    EXPECT_EQ(e.log.count("stop with NO minted takeId — refused"), 1);
}

TEST(TakeEdges, ACapturedStartCarriesTheWholeAnchorOnBothChannels) {
    Edges e;
    e.link.facts.prepared = true;
    e.link.facts.blockSize = 256;
    e.link.facts.dropStem = 7;
    e.capture(96'000);
    e.start();

    ASSERT_EQ(e.link.bridge.size(), 1u);
    const EdgeJson& rec = e.link.bridge[0];
    // The whole list is compared, so a key that is added, dropped or moved fails the test. The
    // first-roll revision has a different order, with takeId and sampleRate at the end.
    EXPECT_EQ(keysOf(rec), (std::vector<std::string>{"t",
                                                     "recording",
                                                     "takeId",
                                                     "sampleRate",
                                                     "timeInSeconds",
                                                     "ppqPosition",
                                                     "bpm",
                                                     "timeSigNum",
                                                     "timeSigDen",
                                                     "timeInSamples",
                                                     "dropStem",
                                                     "tsJumps",
                                                     "tsBack",
                                                     "tsSkip",
                                                     "tsFwd",
                                                     "hostInputRepeatBlocks",
                                                     "hostInputLapStale",
                                                     "hostInputZeroBlocksNearEdge",
                                                     "declaredBlockSize",
                                                     "punchSource",
                                                     "punchToleranceFrames"}));
    EXPECT_EQ(rec["t"], "rec");
    EXPECT_EQ(rec["recording"], true);
    // Sample positions and dropStem travel as strings, while bpm and the time signature stay
    // numbers. A test comparing the wrong kind would fail even with the right value.
    EXPECT_EQ(rec["timeInSamples"], "96000");
    EXPECT_EQ(rec["bpm"], 100.0);
    EXPECT_EQ(rec["timeSigNum"], 3);
    EXPECT_EQ(rec["dropStem"], "7");
    EXPECT_EQ(rec["punchSource"], "none");
    // The same prefix as in the id test for 1'700'000'000'000, so the link's clock starts at that
    // millisecond.
    EXPECT_EQ(rec["takeId"].get<std::string>().substr(0, 8), "loyw3v28");
    EXPECT_EQ(e.edges.currentTakeId(), rec["takeId"]);
    EXPECT_TRUE(e.edges.ownTakeOpen());

    ASSERT_EQ(e.link.cloud.size(), 1u);
    EXPECT_EQ(e.link.cloud[0].first, "plugin-rec");
    // On the cloud channel the event name tells the kind of message, so the payload leaves out the
    // t key.
    EXPECT_EQ(e.link.cloud[0].second.count("t"), 0u);
    EXPECT_EQ(e.link.cloud[0].second["takeId"], rec["takeId"]);
    EXPECT_EQ(e.log.count("sendRecordingState(START): time=0.00s samples=96000 ws-connected=1 bridge=1"), 1);
}

TEST(TakeEdges, WithoutACaptureTheStartIsPendingAndTheFirstRollSendsTheRevision) {
    Edges e;
    e.start();
    ASSERT_EQ(e.link.bridge.size(), 1u);
    EXPECT_EQ(e.link.bridge[0]["anchorPending"], true);
    EXPECT_TRUE(e.edges.anchorPending());

    NoPunch punch;
    // A tick without a capture must change nothing: the punch is not asked, nothing is sent, and
    // the anchor stays pending for a later tick.
    e.edges.tickFirstRollCapture(punch);  // nothing captured yet
    EXPECT_EQ(punch.calls, 0);
    EXPECT_EQ(e.link.bridge.size(), 1u);

    e.capture(123'456);
    e.edges.tickFirstRollCapture(punch);
    EXPECT_EQ(punch.calls, 1);
    ASSERT_TRUE(punch.seen.has_value());
    // The punch receives the captured position itself, before the revision goes out.
    EXPECT_EQ(*punch.seen, 123'456);
    EXPECT_FALSE(e.edges.anchorPending());
    ASSERT_EQ(e.link.bridge.size(), 2u);
    // A reference into the link's list, to be read before the stop below adds another message.
    const EdgeJson& revision = e.link.bridge[1];
    EXPECT_EQ(keysOf(revision),
              (std::vector<std::string>{"t", "dropStem", "tsJumps", "tsBack", "tsSkip", "tsFwd", "timeInSeconds",
                                        "ppqPosition", "bpm", "timeSigNum", "timeSigDen", "timeInSamples",
                                        "punchSource", "punchToleranceFrames", "takeId", "sampleRate"}));
    EXPECT_EQ(revision["t"], "rec-anchor");
    EXPECT_EQ(revision["timeInSamples"], "123456");
    EXPECT_EQ(e.link.cloud.back().first, "plugin-rec-anchor");
    EXPECT_EQ(e.log.count("ANCHOR: first-roll capture — samples=123456"), 1);

    // The snapshot is still there, but the anchor is no longer pending, so the punch is not asked
    // a second time.
    e.edges.tickFirstRollCapture(punch);  // once per take
    EXPECT_EQ(punch.calls, 1);

    // The stop carries the completed anchor and no pending flag.
    e.stop();
    EXPECT_EQ(e.link.bridge.back()["timeInSamples"], "123456");
    EXPECT_EQ(e.link.bridge.back().count("anchorPending"), 0u);
}

// A start that finds no capture yet goes out before its anchor is known:
// it must say this take's reset values, never the last take's anchor, and
// its stop must carry this take's anchor once the revision came.
TEST(TakeEdges, APendingStartCarriesItsOwnResetValuesNeverTheLastTakesAnchor) {
    Edges e;
    e.capture(96'000);
    e.start();
    e.stop();
    // The harness stop() does not reset this flag. Left up, it would let the second start find the
    // old capture, and the start would not be pending.
    e.global->transportCaptured = false;  // as the stop edge leaves it

    e.start();
    // Copied rather than referenced, because later sends extend the list and its takeId is needed
    // again at the end.
    const EdgeJson start = e.link.bridge.back();
    EXPECT_EQ(start["anchorPending"], true);
    // The first take had 96000 samples, 100 bpm and 3 beats, so any of those values here would be
    // a leftover.
    EXPECT_EQ(start["timeInSamples"], "0");
    EXPECT_EQ(start["bpm"], 120.0);
    EXPECT_EQ(start["timeSigNum"], 4);
    EXPECT_EQ(start["ppqPosition"], 0.0);

    NoPunch punch;
    e.capture(480'000);
    e.edges.tickFirstRollCapture(punch);
    e.stop();
    // The stop reports the second take's 480000, and the id check below ties it to the start that
    // went out without an anchor.
    EXPECT_EQ(e.link.bridge.back()["timeInSamples"], "480000");
    EXPECT_EQ(e.link.bridge.back()["takeId"], start["takeId"]);
}

TEST(TakeEdges, TheStopGoesOutThreeTimesInAllAboutASecondApart) {
    Edges e;
    e.start();
    e.stop();
    std::vector<int> resentAt;
    for (int tick = 1; tick <= 120; ++tick) {
        const auto before = e.link.bridgeCount("rec", 0);
        e.edges.tickStopResend(false);
        if (e.link.bridgeCount("rec", 0) != before)
            resentAt.push_back(tick);
    }
    // The stop sent before the loop is the first of three; the re-sends follow on ticks 30 and 60.
    // Running on to tick 120 shows that no fourth one comes.
    EXPECT_EQ(resentAt, (std::vector<int>{30, 60}));
    EXPECT_EQ(e.link.bridgeCount("rec", 0), 3);
    EXPECT_EQ(e.log.count("STOP RE-SEND: take=" + e.edges.currentTakeId() + " (1 left)"), 1);
    EXPECT_EQ(e.log.count("(0 left)"), 1);
    // All three are the same stop.
    EXPECT_EQ(e.link.bridge[1], e.link.bridge[2]);
}

TEST(TakeEdges, ANewTakeCancelsThePendingReSendAndForgetsTheStoredEdges) {
    Edges e;
    e.start();
    e.stop();
    // Ten ticks are short of the first re-send at 30, so both are still owed when the next take
    // starts.
    for (int tick = 0; tick < 10; ++tick)
        e.edges.tickStopResend(false);
    e.start();
    EXPECT_EQ(e.edges.stopResendsLeft(), 0);
    // Taken after the second start, so any message added below would come from the earlier take.
    const auto sent = e.link.bridge.size();
    for (int tick = 0; tick < 90; ++tick)
        e.edges.tickStopResend(true);
    e.edges.redeliverOnLinkOpen(false);
    EXPECT_EQ(e.link.bridge.size(), sent);
}

TEST(TakeEdges, TheGlobalFlagRisingAgainCancelsTheReSend) {
    Edges e;
    e.start();
    e.stop();
    // True says that the global recording flag is up. One tick is enough to cancel, well before a
    // re-send would be due.
    e.edges.tickStopResend(true);
    EXPECT_EQ(e.edges.stopResendsLeft(), 0);
}

// How far the clock moves after the stop, the session code in force when the link opens, and
// whether both stored messages are expected to go out again.
struct RedeliveryCase {
    const char* what;
    std::int64_t afterMs;
    const char* code;
    bool delivered;
};

TEST(TakeEdges, TheLastStopAndAnchorAreReDeliveredOnlyWithinTwoMinutesOfTheSameSession) {
    // The limit is inclusive: 120000 ms still delivers and 120001 does not. A negative age is
    // refused too, though it is below the limit.
    const RedeliveryCase cases[] = {
        {"119 s later", 119'000, "JAM", true},      {"just inside", 120'000, "JAM", true},
        {"120.001 s later", 120'001, "JAM", false}, {"another session", 1'000, "OTHER", false},
        {"no session", 1'000, "", false},           {"clock went back", -1, "JAM", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Edges e;
        e.start();
        NoPunch punch;
        e.capture(4'800);
        // Completes the anchor so that a revision is stored beside the stop. That is why a
        // successful case re-delivers two messages.
        e.edges.tickFirstRollCapture(punch);
        e.stop();
        const auto sent = e.link.bridge.size();
        e.link.nowMs += c.afterMs;
        e.link.code = c.code;
        e.edges.redeliverOnLinkOpen(false);
        // sent is the count before the link opened, so it is also the index of the first message
        // delivered again.
        const auto redelivered = e.link.bridge.size() - sent;
        EXPECT_EQ(redelivered, c.delivered ? 2u : 0u);
        if (c.delivered) {
            EXPECT_EQ(e.link.bridge[sent]["t"], "rec-anchor");  // the anchor first, then the stop
            EXPECT_EQ(e.link.bridge[sent + 1]["recording"], false);
            EXPECT_EQ(e.log.count("RE-DELIVER (bridge open): stop=1 anchor=1 take=" + e.edges.currentTakeId()), 1);
        }
    }
}

TEST(TakeEdges, TheOwnerBeatsEverySixtyTicksWhileTheTakeRecords) {
    Edges e;
    e.start();
    // The start itself counts as a message with recording set, so the beats are measured against
    // this baseline.
    const auto starts = e.link.bridgeCount("rec", 1);
    for (int tick = 1; tick <= 59; ++tick)
        e.edges.tickHeartbeat(true, true, false);
    EXPECT_EQ(e.link.bridgeCount("rec", 1), starts);
    // The sixtieth tick: 59 send nothing and this one sends a single beat.
    e.edges.tickHeartbeat(true, true, false);
    EXPECT_EQ(e.link.bridgeCount("rec", 1), starts + 1);
    EXPECT_EQ(e.link.bridge.back()["takeId"], e.edges.currentTakeId());
    // 120 ticks are two full intervals, so a beat wrongly sent in this state, or in the next one,
    // would raise the count.
    for (int tick = 1; tick <= 120; ++tick)
        e.edges.tickHeartbeat(false, true, false);  // not the owner
    for (int tick = 1; tick <= 120; ++tick)
        e.edges.tickHeartbeat(true, false, false);  // not recording
    EXPECT_EQ(e.link.bridgeCount("rec", 1), starts + 1);
}

TEST(TakeEdges, APureReceiverStartsNothingButFinishesTheTakeItAsserted) {
    Edges receiver;
    receiver.edges.sendRecordingState(true, true, true);
    EXPECT_TRUE(receiver.link.bridge.empty());
    EXPECT_EQ(receiver.log.count("RECEIVE role — session record assertion suppressed"), 1);

    Edges switched;  // started as a sender, switched to Receive mid-take
    switched.start();
    switched.edges.sendRecordingState(true, false, true);
    switched.edges.sendRecordingState(true, false, true);
    // One start and two repeats make 3. The role change does not silence a take this instance
    // opened, and the log mentions it once, not per beat.
    EXPECT_EQ(switched.link.bridgeCount("rec", 1), 3);
    EXPECT_EQ(switched.log.count("heartbeats continue for the take this instance asserted"), 1);
    // The stop has to pass despite the Receive role, or the take this instance announced would be
    // left open for its listeners.
    switched.edges.sendRecordingState(false, true, true);
    EXPECT_EQ(switched.link.bridgeCount("rec", 0), 1);
    EXPECT_EQ(switched.log.count("STOP for the take this instance asserted goes through"), 1);
    switched.edges.sendRecordingState(true, false, true);  // the take is over: nothing more
    EXPECT_EQ(switched.link.bridgeCount("rec", 1), 3);
}

TEST(TakeEdges, StopAndHeartbeatReportTheInputWitnessOnlyOnceSendBlocksGrew) {
    Edges e;
    e.start();
    e.edges.sendRecordingState(true, false, false);
    // A captured start lists this key even with nothing counted, but a repeat leaves it out while
    // sendBlocks has not moved since the start.
    EXPECT_EQ(e.link.bridge.back().count("hostInputRepeatBlocks"), 0u);
    // The growth of sendBlocks is what lets the report through; the 2 repeated blocks are the
    // figure it then carries as a string.
    e.global->sendBlocks += 3;
    e.global->inputRepeatBlocks += 2;
    e.stop();
    EXPECT_EQ(e.link.bridge.back()["hostInputRepeatBlocks"], "2");
    EXPECT_EQ(e.log.count("INPUT-WITNESS (host send-role totals): repeat=2 (first ts=never)"), 1);
    EXPECT_EQ(e.log.count("reported=1"), 1);
}

TEST(TakeEdges, MessagesAreDroppedNotQueuedWhileTheirChannelIsDown) {
    Edges e;
    e.link.connected = false;
    e.link.linkOpen = false;
    e.start();
    e.stop();
    // Both the start and the stop were sent while the channels were down, and neither is on the
    // link.
    EXPECT_TRUE(e.link.bridge.empty());
    e.link.connected = true;
    e.link.linkOpen = true;
    for (int tick = 0; tick < 30; ++tick)
        e.edges.tickStopResend(false);
    // Thirty ticks reach the first re-send, which was armed although the original stop was
    // dropped. A queued original would make the count 2.
    EXPECT_EQ(e.link.bridgeCount("rec", 0), 1);  // the re-send is the recovery
}

}  // namespace
}  // namespace ravelto::takes
