#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "takes/TakeCaseTracker.h"

using ravelto::HostFacts;
using ravelto::TakeCaseTracker;

namespace {
const HostFacts kLogicAu{"Apple Logic", "/Applications/Logic Pro X.app/Contents/MacOS/Logic Pro X", "AU"};
const HostFacts kLiveAu{"Ableton Live 11", "/Applications/Ableton Live 11 Suite.app/Contents/MacOS/Live", "AU"};
const HostFacts kUnnamedVst3{"Unknown", "/usr/local/bin/somehost", "VST3"};
}  // namespace

TEST(TakeCaseTracker, DecidedCaseIsFixedAndReportedOnce) {
    TakeCaseTracker tracker;
    const auto first = tracker.current(5000, kLogicAu, -1);
    EXPECT_EQ(first.takeCase, ravelto::kTakeCaseTakes);
    EXPECT_TRUE(first.decidedNow);
    EXPECT_STREQ(first.hostKey, "logic");
    EXPECT_STREQ(first.formatToken, "au");

    int reports = 1;
    for (std::uint32_t t = 5001; t < 9000; t += 250) {
        // Even facts that would now give another case change nothing.
        const auto later = tracker.current(t, kUnnamedVst3, 1);
        EXPECT_EQ(later.takeCase, ravelto::kTakeCaseTakes);
        reports += later.decidedNow ? 1 : 0;
    }
    EXPECT_EQ(reports, 1);
    EXPECT_FALSE(tracker.hostIsLive());
}

TEST(TakeCaseTracker, UndecidedCaseIsReevaluatedAtMostOnceASecond) {
    TakeCaseTracker tracker;
    EXPECT_EQ(tracker.current(1000, kUnnamedVst3, -1).takeCase, ravelto::kTakeCaseUnknown);
    EXPECT_FALSE(tracker.decided());
    // Within the second the cached "unknown" is returned without looking at the host again.
    const auto cached = tracker.current(1999, kLogicAu, -1);
    EXPECT_EQ(cached.takeCase, ravelto::kTakeCaseUnknown);
    EXPECT_FALSE(cached.decidedNow);
    const auto again = tracker.current(2000, kLogicAu, -1);
    EXPECT_EQ(again.takeCase, ravelto::kTakeCaseTakes);
    EXPECT_TRUE(again.decidedNow);
}

TEST(TakeCaseTracker, OneSecondSpacingSurvivesCounterWrap) {
    TakeCaseTracker tracker;
    EXPECT_EQ(tracker.current(0xFFFFFF00u, kUnnamedVst3, -1).takeCase, ravelto::kTakeCaseUnknown);
    EXPECT_EQ(tracker.current(0x00000010u, kLogicAu, -1).takeCase, ravelto::kTakeCaseUnknown);  // 272 ms later
    EXPECT_EQ(tracker.current(0x00000300u, kLogicAu, -1).takeCase, ravelto::kTakeCaseTakes);    // 1024 ms later
}

TEST(TakeCaseTracker, LiveFollowsTheCompanionsScriptReport) {
    TakeCaseTracker tracker;
    const auto first = tracker.current(100, kLiveAu, 1);
    // The deciding evaluation assumes no script; later calls follow the report.
    EXPECT_EQ(first.takeCase, ravelto::kTakeCaseLiveOnly);
    EXPECT_TRUE(first.decidedNow);
    EXPECT_TRUE(tracker.hostIsLive());

    struct Step {
        std::int32_t liveScriptState;
        std::int32_t expected;
    };
    const Step steps[] = {{1, ravelto::kTakeCaseTakes},
                          {0, ravelto::kTakeCaseLiveOnly},
                          {1, ravelto::kTakeCaseTakes},
                          {-1, ravelto::kTakeCaseLiveOnly}};
    std::uint32_t now = 101;  // no one-second wait applies once decided
    for (const auto& step : steps) {
        const auto reading = tracker.current(now++, kLiveAu, step.liveScriptState);
        EXPECT_EQ(reading.takeCase, step.expected) << step.liveScriptState;
        EXPECT_FALSE(reading.decidedNow);
    }
}

TEST(TakeCaseTracker, HostFoundFromThePathWhenTheFrameworkCannotNameIt) {
    TakeCaseTracker tracker;
    const HostFacts studioOne{"Unknown", "/Applications/Studio One 6.app/Contents/MacOS/Studio One", "VST3"};
    const auto reading = tracker.current(0, studioOne, -1);
    EXPECT_EQ(reading.takeCase, ravelto::kTakeCaseTakes);
    EXPECT_STREQ(reading.hostKey, "studioone");
}

TEST(TakeTruthLine, FormatsTheCaseWithACleanedHostDescription) {
    const void* instance = reinterpret_cast<const void*>(0x1234);
    char expected[200];
    std::snprintf(expected, sizeof expected, "TAKE-TRUTH[%p]: case=takes (host='Apple Logic' format=au)", instance);
    EXPECT_EQ(ravelto::takeTruthLine(instance, 0, "Apple Logic\xC3\xA9\n", "au"), expected);

    const std::string line = ravelto::takeTruthLine(instance, 2, std::string(100, 'h'), "vst3");
    EXPECT_NE(line.find("case=live-only (host='" + std::string(64, 'h') + "' format=vst3)"), std::string::npos);
}
