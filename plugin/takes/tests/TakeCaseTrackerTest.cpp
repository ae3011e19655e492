/*
 * Feeds a TakeCaseTracker invented millisecond times, host facts and script states, and checks
 * when it evaluates them and what it then keeps. While the case is Unknown, the facts are looked
 * at again at most once a second. The first known case fixes the host and is flagged once through
 * decidedNow; for a Live host the case still follows the script state on later calls. The final
 * test covers the text of the log line.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "takes/TakeCaseTracker.h"

using ravelto::model::TakeCase;
using ravelto::takes::HostFacts;
using ravelto::takes::TakeCaseTracker;

namespace {
const ravelto::takes::HostFacts kLogicAu{"Apple Logic", "/Applications/Logic Pro X.app/Contents/MacOS/Logic Pro X",
                                         "AU"};
const ravelto::takes::HostFacts kLiveAu{"Ableton Live 11",
                                        "/Applications/Ableton Live 11 Suite.app/Contents/MacOS/Live", "AU"};
// Stays undecided: neither the description nor the path names a host, and VST3 without a known
// host gives Unknown.
const ravelto::takes::HostFacts kUnnamedVst3{"Unknown", "/usr/local/bin/somehost", "VST3"};
}  // namespace

TEST(TakeCaseTracker, DecidedCaseIsFixedAndReportedOnce) {
    ravelto::takes::TakeCaseTracker tracker;
    const auto first = tracker.current(5000, kLogicAu, -1);
    EXPECT_EQ(first.takeCase, TakeCase::Takes);
    EXPECT_TRUE(first.decidedNow);
    EXPECT_STREQ(first.hostKey, "logic");
    EXPECT_STREQ(first.formatToken, "au");

    // Starts at 1 for the first reading, so the loop must add nothing. Its 16 calls span almost
    // four seconds, long enough that the one-second spacing cannot hide a re-evaluation.
    int reports = 1;
    for (std::uint32_t t = 5001; t < 9000; t += 250) {
        // Even facts that would now give another case change nothing.
        const auto later = tracker.current(t, kUnnamedVst3, 1);
        EXPECT_EQ(later.takeCase, TakeCase::Takes);
        reports += later.decidedNow ? 1 : 0;
    }
    EXPECT_EQ(reports, 1);
    EXPECT_FALSE(tracker.hostIsLive());
}

// The call at 1999 comes 999 ms after the evaluation and gets the cached case; 2000 is exactly one
// second and evaluates again. The cached call must not restart the wait, or 2000 would count as 1
// ms later.
TEST(TakeCaseTracker, UndecidedCaseIsReevaluatedAtMostOnceASecond) {
    ravelto::takes::TakeCaseTracker tracker;
    EXPECT_EQ(tracker.current(1000, kUnnamedVst3, -1).takeCase, TakeCase::Unknown);
    EXPECT_FALSE(tracker.decided());
    // Within the second the cached "unknown" is returned without looking at the host again.
    const auto cached = tracker.current(1999, kLogicAu, -1);
    EXPECT_EQ(cached.takeCase, TakeCase::Unknown);
    EXPECT_FALSE(cached.decidedNow);
    const auto again = tracker.current(2000, kLogicAu, -1);
    EXPECT_EQ(again.takeCase, TakeCase::Takes);
    EXPECT_TRUE(again.decidedNow);
}

// Elapsed time has to be an unsigned 32-bit difference: 0x10 - 0xFFFFFF00 wraps to 0x110, which is
// 272. Comparing the raw times would see the clock run backwards.
TEST(TakeCaseTracker, OneSecondSpacingSurvivesCounterWrap) {
    ravelto::takes::TakeCaseTracker tracker;
    EXPECT_EQ(tracker.current(0xFFFFFF00u, kUnnamedVst3, -1).takeCase, TakeCase::Unknown);
    EXPECT_EQ(tracker.current(0x00000010u, kLogicAu, -1).takeCase, TakeCase::Unknown);  // 272 ms later
    EXPECT_EQ(tracker.current(0x00000300u, kLogicAu, -1).takeCase, TakeCase::Takes);    // 1024 ms later
}

TEST(TakeCaseTracker, LiveFollowsTheCompanionsScriptReport) {
    ravelto::takes::TakeCaseTracker tracker;
    const auto first = tracker.current(100, kLiveAu, 1);
    // The deciding evaluation assumes no script; later calls follow the report.
    EXPECT_EQ(first.takeCase, TakeCase::LiveOnly);
    EXPECT_TRUE(first.decidedNow);
    EXPECT_TRUE(tracker.hostIsLive());

    struct Step {
        std::int32_t liveScriptState;
        TakeCase expected;
    };
    // A state of -1 counts like 0: without a positive report the case falls back to LiveOnly.
    const Step steps[] = {
        {1, TakeCase::Takes}, {0, TakeCase::LiveOnly}, {1, TakeCase::Takes}, {-1, TakeCase::LiveOnly}};
    std::uint32_t now = 101;  // no one-second wait applies once decided
    for (const auto& step : steps) {
        const auto reading = tracker.current(now++, kLiveAu, step.liveScriptState);
        EXPECT_EQ(reading.takeCase, step.expected) << step.liveScriptState;
        EXPECT_FALSE(reading.decidedNow);
    }
}

TEST(TakeCaseTracker, HostFoundFromThePathWhenTheFrameworkCannotNameIt) {
    ravelto::takes::TakeCaseTracker tracker;
    const ravelto::takes::HostFacts studioOne{"Unknown", "/Applications/Studio One 6.app/Contents/MacOS/Studio One",
                                              "VST3"};
    // Time 0 is a valid first call; the one-second spacing must not hold it back.
    const auto reading = tracker.current(0, studioOne, -1);
    EXPECT_EQ(reading.takeCase, TakeCase::Takes);
    EXPECT_STREQ(reading.hostKey, "studioone");
}

TEST(TakeTruthLine, FormatsTheCaseWithACleanedHostDescription) {
    // The pointer is only printed, never dereferenced. Its %p form differs between platforms, so
    // the expected text is formatted the same way and not written out.
    const void* instance = reinterpret_cast<const void*>(0x1234);
    char expected[200];
    std::snprintf(expected, sizeof expected, "TAKE-TRUTH[%p]: case=takes (host='Apple Logic' format=au)", instance);
    EXPECT_EQ(ravelto::takes::takeTruthLine(instance, TakeCase::Takes, "Apple Logic\xC3\xA9\n", "au"), expected);

    const std::string line = ravelto::takes::takeTruthLine(instance, TakeCase::LiveOnly, std::string(100, 'h'), "vst3");
    EXPECT_NE(line.find("case=live-only (host='" + std::string(64, 'h') + "' format=vst3)"), std::string::npos);
}
