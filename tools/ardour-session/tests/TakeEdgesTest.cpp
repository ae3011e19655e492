// The reading of record edges that the Ardour session test checks its takes
// with: it must count what the plug-in sent, not what the test hopes for.

#include <gtest/gtest.h>

#include "ardour-session/tests/TakeEdges.h"

using namespace ravelto::ardour_session;

namespace {

// Puts the body after the connection number, so connection 2 with {} gives "AUC conn=2 {}". The
// body is not checked, which lets the fault table pass text that is not JSON.
std::string rec(int conn, const std::string& body) { return "AUC conn=" + std::to_string(conn) + " " + body; }

TEST(ArdourTakeEdges, OneTakeWithStartHeartbeatAndThreeStops) {
    const TakeLog log = readTakeEdges({
        "CONNECTED conn=1",
        rec(1, R"({"t":"hello","instanceUid":"x"})"),
        rec(1, R"({"t":"rec","recording":true,"takeId":"loyw3v28abcd","timeInSamples":"48000"})"),
        rec(1, R"({"t":"rec","recording":true,"takeId":"loyw3v28abcd","timeInSamples":"48000"})"),
        rec(1, R"({"t":"rec","recording":false,"takeId":"loyw3v28abcd","timeInSamples":"48000"})"),
        rec(1, R"({"t":"rec","recording":false,"takeId":"loyw3v28abcd","timeInSamples":"48000"})"),
        rec(1, R"({"t":"rec","recording":false,"takeId":"loyw3v28abcd","timeInSamples":"48000"})"),
    });
    // An ASSERT, because takes[0] is indexed right below; a wrong count ends the test before the
    // vector is read out of range.
    ASSERT_EQ(log.takes.size(), 1u);
    EXPECT_TRUE(log.problems.empty());
    const TakeRecord& take = log.takes[0];
    // The heartbeat is a second edge with "recording": true, so one start and one heartbeat count
    // as 2; the re-sent stops count the same way.
    EXPECT_EQ(take.starts, 2);
    EXPECT_EQ(take.stops, 3);
    EXPECT_EQ(take.connections.size(), 1u);
    // No edge said "anchorPending", so anchor() returns the samples of the first start.
    EXPECT_EQ(take.anchor(), 48000);
    EXPECT_TRUE(take.problems.empty());
}

// The 0 sent with a pending start is no position. With startPending set, anchor() must switch to
// the samples of the "rec-anchor" message, here 1003520.
TEST(ArdourTakeEdges, PendingStartIsAnchoredByItsRevision) {
    const TakeLog log = readTakeEdges({
        rec(2, R"({"t":"rec","recording":true,"takeId":"a","timeInSamples":"0","anchorPending":true})"),
        rec(2, R"({"t":"rec-anchor","takeId":"a","timeInSamples":"1003520"})"),
    });
    ASSERT_EQ(log.takes.size(), 1u);
    EXPECT_TRUE(log.takes[0].startPending);
    EXPECT_EQ(log.takes[0].anchorRevisions, 1);
    EXPECT_EQ(log.takes[0].anchor(), 1003520);
    EXPECT_EQ(log.takes[0].timelineStart(), 1003520);  // no punch measured
}

// The punch position, where measured, places the take; the anchor is the
// later transport reading.
TEST(ArdourTakeEdges, APunchPositionPlacesTheTake) {
    // Each pair of adjacent raw strings joins into one JSON body. The anchor lies 4608 samples
    // after the punch, so mixing up the two positions would fail the checks below.
    const TakeLog log = readTakeEdges({
        rec(2, R"({"t":"rec","recording":true,"takeId":"a","timeInSamples":"0","anchorPending":true,)"
               R"("punchSource":"rolling-edge","punchSamples":"1000000","punchToleranceFrames":"5312"})"),
        rec(2, R"({"t":"rec-anchor","takeId":"a","timeInSamples":"1004608","punchSamples":"1000000",)"
               R"("punchToleranceFrames":"5312"})"),
    });
    ASSERT_EQ(log.takes.size(), 1u);
    EXPECT_EQ(log.takes[0].anchor(), 1004608);
    EXPECT_EQ(log.takes[0].timelineStart(), 1000000);
    EXPECT_EQ(log.takes[0].punchTolerance, 5312);
}

TEST(ArdourTakeEdges, FaultsAreCountedNotHidden) {
    // takeProblems and connections describe the first take only, and are not looked at in rows
    // that expect no take.
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::size_t takes, logProblems, takeProblems, connections;
    };
    // Two owners are no entry in either problem list: they show only as two connections on one
    // take. A stop without a start, or a field of the wrong type, still creates the take and is
    // noted on it, while an edge without an id can only be noted on the log.
    const Case cases[] = {
        {"two owners",
         {rec(1, R"({"t":"rec","recording":true,"takeId":"a","timeInSamples":"1"})"),
          rec(2, R"({"t":"rec","recording":false,"takeId":"a","timeInSamples":"1"})")},
         1,
         0,
         0,
         2},
        {"edge without a take id", {rec(1, R"({"t":"rec","recording":false,"timeInSamples":"1"})")}, 0, 1, 0, 0},
        {"stop before start",
         {rec(1, R"({"t":"rec","recording":false,"takeId":"a","timeInSamples":"1"})")},
         1,
         0,
         1,
         1},
        {"samples as a number", {rec(1, R"({"t":"rec","recording":true,"takeId":"a","timeInSamples":5})")}, 1, 0, 1, 1},
        {"recording not a boolean",
         {rec(1, R"({"t":"rec","recording":1,"takeId":"a","timeInSamples":"5"})")},
         1,
         0,
         1,
         1},
        {"other messages and junk",
         {rec(1, R"({"t":"heartbeat"})"), rec(1, "not json"), "AUC conn=x {}", "STATS {}"},
         0,
         0,
         0,
         0},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message. A failed ASSERT below leaves the whole test, so
        // later rows are then not run.
        SCOPED_TRACE(c.what);
        const TakeLog log = readTakeEdges(c.lines);
        ASSERT_EQ(log.takes.size(), c.takes);
        EXPECT_EQ(log.problems.size(), c.logProblems);
        if (c.takes > 0) {
            EXPECT_EQ(log.takes[0].problems.size(), c.takeProblems);
            EXPECT_EQ(log.takes[0].connections.size(), c.connections);
        }
    }
}

}  // namespace
