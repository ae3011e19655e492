/*
 * Runs two small state machines through scripted tables. The first works out from the parameter
 * and two callback counters whether the plugin is bypassed; the second decides when to look at the
 * companion's session file and what to do with the result. In both tables one object lives through
 * all rows, so a row's expectation depends on the rows before it and their order matters.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "bridge/session/BypassEvaluation.h"
#include "bridge/session/SessionFileSync.h"

TEST(BypassEvaluation, ParameterAndBypassedCallbacksAcrossHeartbeats) {
    struct Step {
        const char* what;
        bool param;
        int processCalls;   // processBlock calls since the previous heartbeat
        int bypassedCalls;  // processBlockBypassed calls since the previous heartbeat
        bool bypassed;
        bool known;
        bool reportChanged;
    };
    // Processing alone leaves the answer not known; the first sign of a bypass makes it known, and
    // it stays known. When both variants ran, the answer is not bypassed. Clearing the parameter
    // counts even on an idle host, whereas a bypass seen through callbacks stands until processing
    // resumes.
    const Step steps[] = {
        {"first heartbeat, idle host", false, 0, 0, false, false, true},
        {"processing", false, 100, 0, false, false, false},
        {"parameter on", true, 100, 0, true, true, true},
        {"parameter off, processing", false, 100, 0, false, true, true},
        {"host calls the bypassed variant", false, 0, 100, true, true, true},
        {"idle: last answer stands", false, 0, 0, true, true, false},
        {"both variants ran", false, 50, 50, false, true, true},
        {"parameter on, idle", true, 0, 0, true, true, true},
        {"parameter cleared, idle", false, 0, 0, false, true, true},
        {"idle again", false, 0, 0, false, true, false},
    };
    ravelto::bridge::BypassEvaluation evaluation;
    std::uint64_t audio = 0;
    std::uint64_t bypassedCount = 0;
    for (const auto& s : steps) {
        audio += static_cast<std::uint64_t>(s.processCalls);
        bypassedCount += static_cast<std::uint64_t>(s.bypassedCalls);
        // The evaluation takes running totals, not the calls per heartbeat, and has to compare
        // them with the previous ones. At "host calls the bypassed variant" the totals are 300 and
        // 100; the idle row after it passes 300 and 100 again, so nothing ran.
        const auto r = evaluation.evaluate({s.param, audio, bypassedCount});
        EXPECT_EQ(r.bypassed, s.bypassed) << s.what;
        EXPECT_EQ(r.known, s.known) << s.what;
        EXPECT_EQ(r.reportChanged, s.reportChanged) << s.what;
    }
}

TEST(SessionFileSync, PollsEvery90Ticks) {
    ravelto::bridge::SessionFileSync sync;
    std::vector<int> polls;
    // The first poll comes after a full interval, not on tick 1.
    for (int tick = 1; tick <= 270; ++tick)
        if (sync.pollDue())
            polls.push_back(tick);
    EXPECT_EQ(polls, (std::vector<int>{90, 180, 270}));
}

TEST(SessionFileSync, AdoptsNewCodesAndClearsAfterThreeMissesOutsideRecording) {
    using Action = ravelto::bridge::SessionFileSync::Action;
    // No value means there is no file; an empty string means a file with a blank code. The
    // difference matters, since a blank file resets the misses instead of adding one.
    const std::optional<std::string_view> absent;
    struct Poll {
        const char* what;
        std::optional<std::string_view> file;
        const char* sessionCode;
        bool recording;
        Action action;
        int missesAfter;
    };
    // A poll during a recording sets the misses back to 0 rather than just pausing them, so a full
    // three are needed afterwards. Adopting is not held back by a recording, as the last row
    // shows.
    const Poll polls[] = {
        {"absent 1", absent, "ABC", false, Action::None, 1},
        {"absent 2", absent, "ABC", false, Action::None, 2},
        {"absent while recording", absent, "ABC", true, Action::None, 0},
        {"absent 1 again", absent, "ABC", false, Action::None, 1},
        {"absent 2 again", absent, "ABC", false, Action::None, 2},
        {"present, same code", "ABC", "ABC", false, Action::None, 0},
        {"absent 1", absent, "ABC", false, Action::None, 1},
        {"present but blank", "", "ABC", false, Action::None, 0},
        {"absent 1", absent, "ABC", false, Action::None, 1},
        {"absent 2", absent, "ABC", false, Action::None, 2},
        {"absent 3: clear", absent, "ABC", false, Action::ClearCode, 0},
        {"absent, no code: nothing to clear", absent, "", false, Action::None, 0},
        {"new code in the file", "XYZ", "", false, Action::AdoptCode, 0},
        {"another code in the file", "QRS", "XYZ", true, Action::AdoptCode, 0},
    };
    ravelto::bridge::SessionFileSync sync;
    for (const auto& p : polls) {
        EXPECT_EQ(sync.onPoll(p.file, p.sessionCode, p.recording), p.action) << p.what;
        // Checked on each row because a wrong count would otherwise stay hidden until a later
        // clear came too early or too late.
        EXPECT_EQ(sync.sessionFileMisses, p.missesAfter) << p.what;
    }
}
