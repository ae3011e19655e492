/*
 * Checks parseScript on text alone, with no companion running. Valid text becomes a list of
 * actions whose frames are already encoded as bytes, so sizes can be compared; invalid text gives
 * an error naming the line.
 */
#include <gtest/gtest.h>

#include "companion-sim/Script.h"

using ravelto::companion_sim::parseScript;
using Kind = ravelto::companion_sim::ScriptAction::Kind;

TEST(Script, ParsesEveryCommand) {
    const auto parsed = parseScript(
        "# comment\n\n  wait-hello\nsleep 5\nauc {\"t\":\"x\"}\naul 2 2 3 9\nrcv 0 -1 a b.wav\r\n"
        "app 0\nraw 41 55 4c\nstall\nresume\nclose\nwait-testimony first-block take 1.wav\n");
    ASSERT_TRUE(parsed.ok) << parsed.error;
    const auto& a = parsed.script.actions;
    // Thirteen lines give 11 actions, as the comment and the blank line produce none.
    ASSERT_EQ(a.size(), 11u);
    EXPECT_EQ(a[0].kind, Kind::WaitHello);
    EXPECT_EQ(a[1].sleepMs, 5);
    EXPECT_EQ(a[2].bytes.size(), 8u + 9u);
    EXPECT_EQ(a[3].bytes.size(), 16u + 12u);  // v2 header + 3 stereo frames
    // The name keeps its space but loses the carriage return, which would make it 8 bytes.
    EXPECT_EQ(a[4].bytes.size(), 14u + 7u);   // "a b.wav"
    EXPECT_EQ(a[5].bytes.size(), 5u);
    EXPECT_EQ(a[6].bytes, (std::vector<std::uint8_t>{'A', 'U', 'L'}));
    EXPECT_EQ(a[9].kind, Kind::Close);
    EXPECT_EQ(a[10].kind, Kind::WaitTestimony);
    EXPECT_EQ(a[10].testimony, "first-block take 1.wav");
}

TEST(Script, ReportsTheLineOfAnError) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"sleep\n", "line 1: sleep wants milliseconds"},
        {"app 1\naul 1 2 3\n", "line 2: aul version 1 is mono: CHANNELS must be 1"},
        {"raw 4\n", "line 1: raw wants an even number of hex digits"},
        {"auc\n", "line 1: auc wants 1 to 262,144 bytes of text"},
        {"rcv x 0 n\n", "line 1: rcv wants SLOT START NAME"},
        {"jump\n", "line 1: unknown command 'jump'"},
        {"wait-testimony queued\n", "line 1: wait-testimony wants EVENT FILE"},
    };
    for (const auto& c : cases) {
        const auto parsed = parseScript(c.text);
        EXPECT_FALSE(parsed.ok);
        EXPECT_EQ(parsed.error, c.error);
    }
}
