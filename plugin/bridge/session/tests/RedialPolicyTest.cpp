/*
 * Checks when a lost or never opened connection is dialled again. A Timeline feeds the policy one
 * tick at a time, records the ticks on which a dial was due and reports each such dial back as an
 * attempt; the tests then compare the gaps between dials. The wait depends on how long the
 * connection lasted, why it dropped, how many dials have failed, and whether an open take or
 * waiting stems ask for fast redial. The numbers are ticks, 30 to the second.
 */
#include <gtest/gtest.h>

#include <vector>

#include "bridge/session/BridgeRedialPolicy.h"

using ravelto::bridge::BridgeRedialPolicy;

namespace {

constexpr int kPeerClosed = 3;
constexpr int kWriteError = 1;
constexpr int kWriteStalled = 2;

// Drives the policy tick by tick the way the processor tick does: every due
// dial is attempted, and fails unless the script says otherwise.
struct Timeline {
    ravelto::bridge::BridgeRedialPolicy policy;
    int tick = 0;  // number of the last tick run
    int lastConnectedTick = 0;
    std::vector<int> dialTicks;
    ravelto::bridge::BridgeRedialPolicy::TickResult last;

    // A connected tick is also how a successful dial is played: the policy learns of success from
    // the next tick's input, not from afterDialAttempt().
    void connectedFor(int ticks) {
        for (int i = 0; i < ticks; ++i) {
            ++tick;
            last = policy.onTick({true, 0, false, false});
            EXPECT_FALSE(last.dialDue);
            lastConnectedTick = tick;
        }
    }

    // Runs disconnected ticks until `dials` more dials were due (each fails).
    void downUntilDials(std::size_t dials, ravelto::bridge::BridgeRedialPolicy::TickInputs inputs,
                        int limitTicks = 20000) {
        // The target counts from the dials already recorded, so calls can be chained, and asking
        // for 0 runs no tick.
        const std::size_t target = dialTicks.size() + dials;
        for (int i = 0; i < limitTicks && dialTicks.size() < target; ++i)
            stepDown(inputs);
        // Catches a policy that stops dialling, which would otherwise just run out the tick limit.
        // A fatal assertion leaves this helper alone; the calling test goes on.
        ASSERT_EQ(dialTicks.size(), target);
    }

    ravelto::bridge::BridgeRedialPolicy::TickResult stepDown(BridgeRedialPolicy::TickInputs inputs) {
        ++tick;
        // Overrides whatever the caller passed, so the scripts choose just the drop reason, the
        // open take and the waiting stems.
        inputs.connected = false;
        last = policy.onTick(inputs);
        if (last.dialDue) {
            dialTicks.push_back(tick);
            // The attempt must be reported after each due dial, as this is what moves the back-off
            // on to its next step.
            policy.afterDialAttempt();
        }
        return last;
    }

    // Gaps between neighbouring dials, so n dials give n - 1 gaps; the wait before the first dial
    // is checked separately.
    std::vector<int> gaps(std::size_t from = 0) const {
        std::vector<int> result;
        for (std::size_t i = from + 1; i < dialTicks.size(); ++i)
            result.push_back(dialTicks[i] - dialTicks[i - 1]);
        return result;
    }
};

}  // namespace

TEST(BridgeRedialPolicy, NeverConnectedInstanceDialsAfterTwoSecondsThenBacksOff) {
    Timeline t;
    t.downUntilDials(7, {false, 0, true, true});  // a take or waiting stems do not matter before the first connection
    EXPECT_EQ(t.dialTicks.front(), ravelto::bridge::BridgeRedialPolicy::kFirstBackoffTicks);
    // The first wait already used the 60-tick step, so the gaps start at 120. Doubling would reach
    // 960 after 480, but the wait is capped at 900 ticks, or 30 s.
    EXPECT_EQ(t.gaps(), (std::vector<int>{120, 240, 480, 900, 900, 900}));
}

TEST(BridgeRedialPolicy, FirstRedialDependsOnUptimeAndDropReason) {
    struct Case {
        int connectedTicks;
        int reason;
        int ticksFromLastConnectedToDial;
    };
    // The rows with 59 and 60 ticks up pin the boundary: from 60 ticks (2 s) on, a drop is
    // redialled on the next tick, unless the writer had stalled.
    const Case cases[] = {
        {30, kPeerClosed, 60},     // 1 s connection: wait
        {300, kPeerClosed, 1},     // 10 s connection: next tick
        {300, kWriteStalled, 60},  // a stalled writer always waits
        {59, kWriteError, 60},    {60, kWriteError, 1}, {1, 0, 60},
    };
    for (const auto& c : cases) {
        Timeline t;
        t.connectedFor(c.connectedTicks);
        // This is the first tick down. With an interval of 1 the dial falls on this very tick;
        // with 60 it is tick 1 of the wait, leaving 59 more.
        const auto dropTick = t.stepDown({false, c.reason, false, false});
        EXPECT_TRUE(dropTick.newDrop);
        EXPECT_EQ(dropTick.uptimeAtDrop, c.connectedTicks);
        EXPECT_EQ(dropTick.interval, c.ticksFromLastConnectedToDial);
        // Asks for no further dial when the drop tick has already made one.
        t.downUntilDials(t.dialTicks.empty() ? 1 : 0, {false, c.reason, false, false});
        EXPECT_EQ(t.dialTicks.front() - t.lastConnectedTick, c.ticksFromLastConnectedToDial)
            << c.connectedTicks << " ticks up, reason " << c.reason;
        // The drop is reported once.
        EXPECT_FALSE(t.stepDown({false, c.reason, false, false}).newDrop);
    }
}

TEST(BridgeRedialPolicy, FailedRedialsBackOffTo900Ticks) {
    Timeline t;
    t.connectedFor(600);
    t.downUntilDials(8, {false, kPeerClosed, false, false});
    EXPECT_EQ(t.dialTicks.front(), t.lastConnectedTick + 1);
    // The immediate first redial uses up no back-off step, so the gaps start at 60, not at 120 as
    // for an instance that never connected. The dials fall on ticks 601, 661, 781, 1021, 1501 and
    // so on.
    EXPECT_EQ(t.gaps(), (std::vector<int>{60, 120, 240, 480, 900, 900, 900}));
}

TEST(BridgeRedialPolicy, AfterDialAttemptReportsTheNextRetry) {
    ravelto::bridge::BridgeRedialPolicy policy;
    std::vector<int> intervals;
    for (int i = 0; i < 6; ++i)
        intervals.push_back(policy.afterDialAttempt());
    EXPECT_EQ(intervals, (std::vector<int>{60, 120, 240, 480, 900, 900}));
    policy.fastRedial = true;
    // Fast redial overrides the returned wait even though the back-off has reached its cap.
    EXPECT_EQ(policy.afterDialAttempt(), 60);
}

TEST(BridgeRedialPolicy, OpenTakeKeepsRedialEvery60Ticks) {
    Timeline t;
    t.connectedFor(600);
    t.downUntilDials(20, {false, kPeerClosed, true, false});
    EXPECT_EQ(t.dialTicks.front(), t.lastConnectedTick + 1);
    for (const int gap : t.gaps())
        EXPECT_EQ(gap, 60);
    // Once the take closes, the back-off built up meanwhile applies again.
    t.downUntilDials(1, {false, kPeerClosed, false, false});
    // The 20 dials made during the take moved the back-off on to its cap although their gaps
    // stayed at 60.
    EXPECT_EQ(t.dialTicks.back() - t.dialTicks[t.dialTicks.size() - 2], 900);
}

TEST(BridgeRedialPolicy, WaitingStemsKeepFastRedialFor28Seconds) {
    Timeline t;
    t.connectedFor(600);
    // Stems count as waiting unharmed when there are records and dropStem still equals the mark.
    const bool stemsWaiting = ravelto::bridge::stemsWaitingUnharmed(/*stemRecords*/ 40, /*dropStem*/ 7, /*mark*/ 7);
    ASSERT_TRUE(stemsWaiting);
    t.downUntilDials(16, {false, kPeerClosed, false, stemsWaiting});
    const int dropTick = t.lastConnectedTick + 1;
    EXPECT_EQ(t.dialTicks.front(), dropTick);
    const std::vector<int> gaps = t.gaps();
    for (std::size_t i = 0; i < gaps.size(); ++i) {
        // Dials up to 840 ticks (28 s) after the drop are 60 apart; then back-off.
        const int dialTick = t.dialTicks[i + 1];
        // The 60-tick dials run up to drop+780. By drop+840 the fast period is over, so the next
        // dial waits the built-up 900 ticks and comes at drop+1680, the last at drop+2580.
        EXPECT_EQ(gaps[i], dialTick - dropTick < 840 ? 60 : 900) << "dial at drop+" << dialTick - dropTick;
    }
    EXPECT_EQ(gaps.back(), 900);
}

TEST(BridgeRedialPolicy, LostStemFramesEndFastRedial) {
    // A stem frame was dropped while down: the stem is broken anyway.
    const bool stemsWaiting = ravelto::bridge::stemsWaitingUnharmed(/*stemRecords*/ 40, /*dropStem*/ 8, /*mark*/ 7);
    EXPECT_FALSE(stemsWaiting);
    EXPECT_FALSE(ravelto::bridge::stemsWaitingUnharmed(0, 7, 7));  // nothing waiting

    Timeline t;
    t.connectedFor(600);
    t.downUntilDials(5, {false, kPeerClosed, false, stemsWaiting});
    EXPECT_EQ(t.gaps(), (std::vector<int>{60, 120, 240, 480}));
}

TEST(BridgeRedialPolicy, TakeOpeningMidWaitDialsAtOnce) {
    Timeline t;
    t.connectedFor(600);
    t.downUntilDials(5, {false, kPeerClosed, false, false});  // now waiting 900 ticks
    for (int i = 0; i < 100; ++i)
        EXPECT_FALSE(t.stepDown({false, kPeerClosed, false, false}).dialDue);
    // This is tick 101 since the last dial, past the 60 of fast redial, so the shorter wait is
    // already over when the take opens.
    EXPECT_TRUE(t.stepDown({false, kPeerClosed, true, false}).dialDue);
}

TEST(BridgeRedialPolicy, ReconnectResetsTheBackOff) {
    Timeline t;
    t.connectedFor(600);
    t.downUntilDials(4, {false, kPeerClosed, false, false});
    t.connectedFor(30);  // the last dial succeeded; short connection
    // The four failed dials had built up a back-off; connected ticks must wipe it, or the next
    // outage would start with a long wait.
    EXPECT_EQ(t.policy.backoff, 0);
    EXPECT_EQ(t.policy.ticksDown, 0);
    const auto drop = t.stepDown({false, kPeerClosed, false, false});
    EXPECT_TRUE(drop.newDrop);
    EXPECT_EQ(drop.uptimeAtDrop, 30);
    t.downUntilDials(2, {false, kPeerClosed, false, false});
    EXPECT_EQ(t.dialTicks[4] - t.lastConnectedTick, 60);
    // After a 30-tick connection the first redial waits 60, which uses the first step, so the next
    // gap is 120.
    EXPECT_EQ(t.dialTicks[5] - t.dialTicks[4], 120);
}

TEST(BridgeRedialPolicy, TakeIsOpenWhileRecordingOrOwnTakeIsCurrent) {
    EXPECT_TRUE(ravelto::bridge::takeIsOpen(true, "", ""));
    EXPECT_TRUE(ravelto::bridge::takeIsOpen(false, "lq3k2a9x", "lq3k2a9x"));
    EXPECT_FALSE(ravelto::bridge::takeIsOpen(false, "lq3k2a9x", "lq3k2b00"));
    // Two empty ids are equal but name no take, so equality alone is not enough.
    EXPECT_FALSE(ravelto::bridge::takeIsOpen(false, "", ""));
}
