// companion-sim's book of takes: every "rec" and "rec-anchor" a plug-in
// sends, grouped by take id, and what a malformed one counts as.

#include <gtest/gtest.h>

#include <string>

#include "companion-sim/TakeBook.h"

using nlohmann::json;
using ravelto::companion_sim::TakeBook;

namespace {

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
    start["anchorPending"] = true;
    EXPECT_TRUE(book.note(3, "rec", start).empty());
    EXPECT_TRUE(book.note(3, "rec", edge(true)).empty());
    json anchor = edge(true);
    anchor.erase("recording");
    anchor["t"] = "rec-anchor";
    anchor["timeInSamples"] = "100000";
    anchor["firstRollLagFrames"] = "4000";
    EXPECT_TRUE(book.note(3, "rec-anchor", anchor).empty());
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(book.note(3, "rec", edge(false)).empty());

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
    EXPECT_EQ(t["punch"]["punchSamples"], 96000);
    EXPECT_EQ(t["punch"]["punchSource"], "host-parked");
    EXPECT_GE(t["startMs"].get<long long>(), 0);
    EXPECT_GE(t["stopMs"].get<long long>(), t["startMs"].get<long long>());
    EXPECT_EQ(book.problems(), 0u);
}

TEST(TakeBook, TwoSpeakersOfOneTakeShowAsTwoOwners) {
    TakeBook book;
    book.note(1, "rec", edge(true));
    book.note(2, "rec", edge(true));
    book.note(2, "rec", edge(true, "another0take"));
    const json takes = book.toJson();
    ASSERT_EQ(takes.size(), 2u);
    EXPECT_EQ(takes[0]["owners"], 2);
    EXPECT_EQ(takes[1]["owners"], 1);
}

// A stop the companion hears before the take's start (the start was lost,
// or the stop is a re-delivery after a reconnect) is booked and said.
TEST(TakeBook, StopsBeforeTheStartAreCounted) {
    TakeBook book;
    book.note(1, "rec", edge(false));
    book.note(1, "rec", edge(true));
    book.note(1, "rec", edge(false));
    const json takes = book.toJson();
    ASSERT_EQ(takes.size(), 1u);
    EXPECT_EQ(takes[0]["stops"], 2);
    EXPECT_EQ(takes[0]["stopsBeforeStart"], 1);
    EXPECT_EQ(takes[0]["started"], true);
    EXPECT_EQ(book.problems(), 0u);
}

TEST(TakeBook, MalformedEdgesAreCountedAndNamed) {
    struct Case {
        const char* what;
        json message;
        const char* problem;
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
        const auto problems = book.note(1, "rec", c.message);
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0], c.problem);
        EXPECT_EQ(book.problems(), 1u);
        EXPECT_EQ(book.takes().size(), c.booked ? 1u : 0u);
    }
}

}  // namespace
