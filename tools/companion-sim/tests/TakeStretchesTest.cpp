// Which take each recorded stretch belongs to: by the take edges and by when
// the stretch arrived, never by where it lies on the timeline.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "companion-sim/TakeStretches.h"
#include "companion-sim/tests/StemFeed.h"

using namespace ravelto::companion_sim;
using ravelto::companion_sim::tests::noteTake;
using ravelto::companion_sim::tests::recEdge;
using ravelto::companion_sim::tests::StemFeed;

namespace {

// Two tracks streaming through one session; what each stem's stretches were
// assigned, as "take part/parts" in order of arrival.
struct Session {
    RecordingRuns runs{false};
    TakeBook book;
    std::map<std::string, StemFeed> stems{{"Bass", StemFeed(runs, "Bass", 110)}, {"Keys", StemFeed(runs, "Keys", 220)}};

    void idle(double untilMs) {
        for (auto& [id, stem] : stems)
            stem.play(untilMs, false);
    }
    void record(double untilMs) {
        for (auto& [id, stem] : stems)
            stem.play(untilMs, true);
    }
    void locate(std::int64_t position) {
        for (auto& [id, stem] : stems)
            stem.locate(position);
    }
    std::map<std::string, std::vector<std::string>> assigned() const {
        std::map<std::string, std::vector<std::string>> out;
        std::map<std::string, std::vector<const TakeStretch*>> byStem;
        const std::vector<TakeStretch> stretches = takeStretches(runs, book);
        for (const TakeStretch& s : stretches)
            byStem[s.stemId].push_back(&s);
        for (auto& [stem, list] : byStem) {
            std::sort(list.begin(), list.end(), [](auto* a, auto* b) { return a->run < b->run; });
            for (const TakeStretch* s : list)
                out[stem].push_back(s->takeId + " " + std::to_string(s->part) + "/" + std::to_string(s->parts));
        }
        return out;
    }
};

using Stretches = std::vector<std::string>;

// A musician records bars 1 s to 4 s, locates back and records the same bars
// again: two takes, though the second lies on the first.
TEST(TakeStretches, ARedoOverTheSameBarsIsATakeOfItsOwn) {
    Session session;
    session.idle(1'000);
    session.locate(48'000);
    session.record(4'000);
    session.idle(4'800);
    session.locate(96'000);
    session.record(8'000);
    session.idle(9'000);
    noteTake(session.book, "passOne00001", 1'100, 4'100);
    noteTake(session.book, "passTwo00002", 4'900, 8'100);
    const auto assigned = session.assigned();
    for (const char* stem : {"Bass", "Keys"}) {
        SCOPED_TRACE(stem);
        EXPECT_EQ(assigned.at(stem), (Stretches{"passOne00001 1/1", "passTwo00002 1/1"}));
    }
}

// Loop recording: the host jumps back to the loop's start every lap and the
// recording bit stays on; one take id, a stretch per lap.
TEST(TakeStretches, LoopLapsStayWithTheirTake) {
    Session session;
    session.idle(1'000);
    for (double lapEnd : {2'500.0, 4'000.0, 5'500.0}) {
        session.locate(96'000);
        session.record(lapEnd);
    }
    session.idle(6'500);
    noteTake(session.book, "loopTake0001", 1'100, 5'600);
    const auto assigned = session.assigned();
    for (const char* stem : {"Bass", "Keys"}) {
        SCOPED_TRACE(stem);
        EXPECT_EQ(assigned.at(stem), (Stretches{"loopTake0001 1/3", "loopTake0001 2/3", "loopTake0001 3/3"}));
        const auto& runs = session.runs.byStem().at(stem);
        EXPECT_FALSE(runs[0].followsOn);
        EXPECT_TRUE(runs[1].followsOn);
        EXPECT_TRUE(runs[2].followsOn);
    }
}

// Keys' connection is down from 3.5 s to 9 s: the end of the first pass, all
// of a short second pass and the start of a third reach companion-sim
// together at 9 s, when the third take is under way; by arrival alone the
// second pass would come after its take's stop and nearest to the third
// take's start. The owner (Bass's instance) stays connected.
TEST(TakeStretches, FramesHeldBackByADropLandInTheirTake) {
    Session session;
    session.stems.at("Keys").dropConnection(3'500, 9'000);
    session.idle(1'000);
    session.locate(48'000);
    session.record(4'000);
    session.idle(5'000);
    session.locate(48'000);
    session.record(6'500);
    session.idle(8'000);
    session.locate(48'000);
    session.record(10'000);
    session.idle(11'000);
    noteTake(session.book, "first0000001", 1'100, 4'100);
    noteTake(session.book, "second000002", 5'100, 6'600);
    noteTake(session.book, "third0000003", 8'100, 10'100);

    const Stretches expected{"first0000001 1/1", "second000002 1/1", "third0000003 1/1"};
    const auto assigned = session.assigned();
    EXPECT_EQ(assigned.at("Bass"), expected);
    EXPECT_EQ(assigned.at("Keys"), expected);
    const RecordingRun& late = session.runs.byStem().at("Keys")[1];
    EXPECT_EQ(late.firstArrivalMs, 9'000);
    EXPECT_EQ(late.lastArrivalMs, 9'000);
    EXPECT_NEAR(double(late.madeByMs), 5'000.0, 11.0);  // within a block of when it was made
}

// The owner's connection was down when the take started: its start edge was
// lost and its first heartbeat, 2 s on, speaks for it.
TEST(TakeStretches, ATakeWhoseStartWasLostIsNamedByItsHeartbeat) {
    Session session;
    session.idle(1'000);
    session.record(6'000);
    session.idle(7'000);
    noteTake(session.book, "heartbeat001", 1'100, 6'100, 2'000);
    const auto assigned = session.assigned();
    EXPECT_EQ(assigned.at("Bass"), Stretches{"heartbeat001 1/1"});
    EXPECT_EQ(assigned.at("Keys"), Stretches{"heartbeat001 1/1"});
}

// No edge speaks for either pass, the second a loop of two laps: each pass
// keeps an id of its own, shared by the stems and by the laps, skipping a
// name a plug-in used as a take id.
TEST(TakeStretches, StretchesNoEdgeSpeaksForKeepIdsOfTheirOwn) {
    Session session;
    session.book.note(1, "rec", recEdge("take1", false), 100);  // a stop whose start never came
    session.idle(2'000);
    session.record(3'000);
    session.idle(4'000);
    for (double lapEnd : {5'000.0, 6'000.0}) {
        session.locate(96'000);
        session.record(lapEnd);
    }
    session.idle(7'000);
    const Stretches expected{"take2 1/1", "take3 1/2", "take3 2/2"};
    const auto assigned = session.assigned();
    EXPECT_EQ(assigned.at("Bass"), expected);
    EXPECT_EQ(assigned.at("Keys"), expected);
}

// The windows of the rule, on one-frame stretches that arrived at 10 s: a
// take qualifies when its start came no later than 1 s after the stretch
// ended and its first stop no earlier than 1 s before the stretch began; of
// those, the start nearest the stretch's beginning wins.
TEST(TakeStretches, TheRuleWindows) {
    struct Take {
        const char* id;
        long long startMs, stopMs;  // stopMs < 0: no stop came
    };
    struct Case {
        const char* what;
        std::vector<Take> takes;
        const char* expected;
    };
    const Case cases[] = {
        {"start 1 s after the stretch", {{"late00000001", 11'000, -1}}, "late00000001"},
        {"start later than that", {{"late00000001", 11'001, -1}}, "take1"},
        {"stop 1 s before the stretch", {{"early0000001", 5'000, 9'000}}, "early0000001"},
        {"stop earlier than that", {{"early0000001", 5'000, 8'999}}, "take1"},
        {"the nearer start wins", {{"before000001", 9'700, -1}, {"after0000001", 10'200, -1}}, "after0000001"},
        {"a take without a start", {{"nostart00001", -1, 10'500}}, "take1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingRuns runs(false);
        RecordingFrame frame;
        frame.recording = true;
        frame.hostPosition = 0;
        frame.sampleRate = 48'000;
        frame.channels = 1;
        frame.frames = 480;
        frame.arrivalMs = 10'000;
        runs.note("Vox", frame);
        TakeBook book;
        for (const Take& take : c.takes) {
            if (take.startMs >= 0)
                book.note(1, "rec", recEdge(take.id, true), take.startMs);
            if (take.stopMs >= 0)
                book.note(1, "rec", recEdge(take.id, false), take.stopMs);
        }
        const std::vector<TakeStretch> stretches = takeStretches(runs, book);
        ASSERT_EQ(stretches.size(), 1u);
        EXPECT_EQ(stretches[0].takeId, c.expected);
    }
}

}  // namespace
