// companion-sim's book of takes: every "rec" and "rec-anchor" a plug-in
// sends, grouped by take id, and what a malformed one counts as.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "companion-sim/TakeBook.h"

using nlohmann::json;
using ravelto::companion_sim::TakeBook;

namespace {

// Builds a complete edge that the book accepts without complaint, so a test can change one field
// and know that field caused the outcome. A start, a heartbeat and a stop all have this shape:
// only the recording flag tells a stop from the other two, and what the book already holds tells a
// start from a heartbeat. Positions and frame counts travel as decimal strings, rate and tempo as
// JSON numbers.
json edge(bool recording, const char* takeId = "loyw3v28abcd") {
    return {{"t", "rec"},
            {"recording", recording},
            {"takeId", takeId},
            {"sampleRate", 48000.0},
            {"timeInSeconds", 2.0},
            {"ppqPosition", 4.0},
            {"bpm", 120.0},
            {"timeSigNum", 4},
            {"timeSigDen", 4},
            {"timeInSamples", "96000"},
            {"punchSource", "host-parked"},
            {"punchSamples", "96000"},
            {"countInFrames", "0"},
            {"rollStartSamples", "96000"},
            {"punchToleranceFrames", "0"}};
}

TEST(TakeBook, OneTakeFromStartThroughHeartbeatsAnchorAndRepeatedStops) {
    TakeBook book;
    json start = edge(true);
    // Only the start carries this flag. The heartbeat, the anchor and the stops come without it,
    // and the take must still show it at the end.
    start["anchorPending"] = true;
    EXPECT_TRUE(book.note(3, "rec", start, 1'000).empty());
    EXPECT_TRUE(book.note(3, "rec", edge(true), 3'000).empty());
    json anchor = edge(true);
    // An anchor message has no recording flag, and the book must not count that as a problem. Its
    // position differs from the 96000 of the other edges, so the final anchor shows which message
    // was applied last.
    anchor.erase("recording");
    anchor["t"] = "rec-anchor";
    anchor["timeInSamples"] = "100000";
    anchor["firstRollLagFrames"] = "4000";
    EXPECT_TRUE(book.note(3, "rec-anchor", anchor, 1'100).empty());
    // Stops arrive at 4000, 5000 and 6000: all three are counted, but only the first sets stopMs.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(book.note(3, "rec", edge(false), 4'000 + 1'000 * i).empty());

    const json takes = book.toJson();
    ASSERT_EQ(takes.size(), 1u);
    const json& t = takes[0];
    EXPECT_EQ(t["takeId"], "loyw3v28abcd");
    EXPECT_EQ(t["started"], true);
    EXPECT_EQ(t["heartbeats"], 1);
    EXPECT_EQ(t["stops"], 3);
    EXPECT_EQ(t["stopsBeforeStart"], 0);
    EXPECT_EQ(t["anchorRevisions"], 1);
    EXPECT_EQ(t["anchorPending"], true);
    EXPECT_EQ(t["owners"], 1);
    EXPECT_EQ(t["conns"], json::array({3}));
    EXPECT_EQ(t["anchor"]["timeInSamples"], 96000);  // the stops say the anchor again
    EXPECT_EQ(t["anchor"]["bpm"], 120.0);
    // Sent as the string "96000", given back as a number.
    EXPECT_EQ(t["punch"]["punchSamples"], 96000);
    EXPECT_EQ(t["punch"]["punchSource"], "host-parked");
    EXPECT_EQ(t["startMs"], 1'000);  // the first start and the first stop
    EXPECT_EQ(t["stopMs"], 4'000);
    EXPECT_EQ(t["heartbeatsAfterStop"], 0);
    EXPECT_EQ(book.problems(), 0u);
}

TEST(TakeBook, TwoSpeakersOfOneTakeShowAsTwoOwners) {
    TakeBook book;
    book.note(1, "rec", edge(true), 0);
    book.note(2, "rec", edge(true), 10);
    book.note(2, "rec", edge(true, "another0take"), 20);
    const json takes = book.toJson();
    ASSERT_EQ(takes.size(), 2u);
    // Takes are listed in the order they were first heard, not by id: "another0take" would sort
    // ahead of the default id. Owners are counted per take, so connection 2 adds one to each.
    EXPECT_EQ(takes[0]["owners"], 2);
    EXPECT_EQ(takes[1]["owners"], 1);
}

// What came after the first stop: a heartbeat the stop overtook, or a start
// heard only after its stop (the start was held up, or the stop is a
// re-delivery after a reconnect), is counted, and the stops before any start
// are said apart.
TEST(TakeBook, EdgesAfterTheFirstStopAndStopsBeforeTheStartAreCounted) {
    struct Case {
        const char* what;
        std::vector<std::pair<bool, long long>> edges;  // recording, arrival
        int heartbeats, stops, stopsBeforeStart, heartbeatsAfterStop;
        // -1 means that no start was heard; 0 is a valid arrival time, as the first two cases
        // show.
        long long startMs, stopMs;
    };
    // In the third case the stop at 500 precedes the start at 700, so it counts in both stops and
    // stopsBeforeStart. The edge at 700 is the take's first with the bit on, hence no heartbeat,
    // yet it still adds one to heartbeatsAfterStop. The stop at 900 makes two stops and leaves
    // stopMs at 500.
    const Case cases[] = {
        {"a clean take", {{true, 0}, {true, 2'000}, {false, 3'000}, {false, 4'000}}, 1, 2, 0, 0, 0, 3'000},
        {"a heartbeat behind the stop",
         {{true, 0}, {true, 2'000}, {false, 3'000}, {true, 3'050}, {false, 4'000}, {false, 5'000}},
         2,
         3,
         0,
         1,
         0,
         3'000},
        {"a start after its stop", {{false, 500}, {true, 700}, {false, 900}}, 0, 2, 1, 1, 700, 500},
        {"a stop without a start", {{false, 500}}, 0, 1, 1, 0, -1, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TakeBook book;
        for (const auto& [recording, at] : c.edges)
            EXPECT_TRUE(book.note(1, "rec", edge(recording), at).empty());
        const json takes = book.toJson();
        ASSERT_EQ(takes.size(), 1u);
        EXPECT_EQ(takes[0]["heartbeats"], c.heartbeats);
        EXPECT_EQ(takes[0]["stops"], c.stops);
        EXPECT_EQ(takes[0]["stopsBeforeStart"], c.stopsBeforeStart);
        EXPECT_EQ(takes[0]["heartbeatsAfterStop"], c.heartbeatsAfterStop);
        EXPECT_EQ(takes[0]["started"], c.startMs >= 0);
        EXPECT_EQ(takes[0]["startMs"], c.startMs);
        EXPECT_EQ(takes[0]["stopMs"], c.stopMs);
        // Edges in an unexpected order are counted in the take but are not malformed.
        EXPECT_EQ(book.problems(), 0u);
    }
}

TEST(TakeBook, MalformedEdgesAreCountedAndNamed) {
    struct Case {
        const char* what;
        json message;
        const char* problem;
        // Whether a take exists afterwards: an edge without a usable id or a boolean flag is
        // dropped, while one with a bad or absent detail is reported and still booked.
        bool booked;
    };
    json noId = edge(true);
    noId.erase("takeId");
    json numericId = edge(true);
    numericId["takeId"] = 5;
    json emptyId = edge(true);
    emptyId["takeId"] = "";
    json noFlag = edge(true);
    noFlag["recording"] = "yes";
    json badSamples = edge(true);
    badSamples["timeInSamples"] = "12ab";
    json numberSamples = edge(true);
    // Even a whole number is refused here, because the field has to be a string.
    numberSamples["punchSamples"] = 5;
    json badBpm = edge(true);
    badBpm["bpm"] = "fast";
    json noSamples = edge(true);
    noSamples.erase("timeInSamples");
    const Case cases[] = {
        {"no take id", noId, "no takeId", false},
        {"a numeric take id", numericId, "no takeId", false},
        {"an empty take id", emptyId, "no takeId", false},
        {"recording not a boolean", noFlag, "recording is not a boolean", false},
        {"samples not decimal", badSamples, "timeInSamples is not a decimal string", true},
        {"punch as a number", numberSamples, "punchSamples is not a decimal string", true},
        {"tempo as text", badBpm, "bpm is not a number", true},
        {"no anchor position", noSamples, "no timeInSamples", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TakeBook book;
        const auto problems = book.note(1, "rec", c.message, 0);
        // Exactly one problem per message, so a single bad field must not set off a second report.
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0], c.problem);
        EXPECT_EQ(book.problems(), 1u);
        EXPECT_EQ(book.takes().size(), c.booked ? 1u : 0u);
    }
}

}  // namespace
