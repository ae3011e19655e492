/*
 * Checks how parseOptions turns an argument list into options, without starting a process. Good
 * input must set `ok` and fill the fields; bad input must clear `ok` and leave an error text.
 */
#include <gtest/gtest.h>

#include "companion-sim/Options.h"

using ravelto::companion_sim::parseOptions;

TEST(Options, ParsesTheCommandLine) {
    const auto r = parseOptions({"--port", "0", "--caps", "crumbs,stemSeq", "--wav-dir", "/tmp/w", "--rcvbuf", "4096",
                                 "--stall-after", "100", "--no-echo"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.port, 0);
    EXPECT_TRUE(r.options.announces("crumbs"));
    EXPECT_TRUE(r.options.announces("stemSeq"));
    EXPECT_EQ(r.options.wavDir, "/tmp/w");
    EXPECT_EQ(r.options.receiveBufferBytes, 4096);
    EXPECT_EQ(r.options.stallAfterBytes, 100);
    EXPECT_FALSE(r.options.echoControl);
    // "none" stands for an empty capability list, not for a capability of that name.
    EXPECT_TRUE(parseOptions({"--port", "9876", "--caps", "none"}).options.caps.empty());
}

// An empty list fails as well, so a port is mandatory. 65536 is one above the largest port, and
// "12x" shows that trailing characters are not ignored.
TEST(Options, RefusesBadInput) {
    for (const auto& args : std::vector<std::vector<std::string>>{{},
                                                                  {"--port"},
                                                                  {"--port", "65536"},
                                                                  {"--port", "12x"},
                                                                  {"--port", "1", "--rcvbuf", "0"},
                                                                  {"--port", "1", "--bogus"}}) {
        const auto r = parseOptions(args);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.error.empty());
    }
}
