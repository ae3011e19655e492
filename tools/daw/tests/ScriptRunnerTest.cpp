// The real script runner, pointed at stand-ins for the platform's runner.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/script-runner/ScriptRunner.h"

namespace {

using ravelto::platform::scriptRunnerAt;

// Points the real runner at small shell scripts, written by each test into a temporary folder of
// its own, to check how the script text is passed, how output is collected and how a missing
// program is reported. SetUp has to create the folder before script() can write there, and
// TearDown removes it with its contents.
class StandIn : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array.
        char pattern[] = "/tmp/rv-runner-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    std::string script(const std::string& name, const std::string& body) {
        const std::string path = folder_ + "/" + name;
        // The temporary stream closes at the end of this statement, so the file is complete before
        // it is made executable and run.
        std::ofstream(path) << "#!/bin/sh\n" << body;
        chmod(path.c_str(), 0755);
        return path;
    }
    std::string folder_;
};

TEST_F(StandIn, ScriptIsOneArgumentAfterDashE) {
    // Echoes its arguments one per line; stderr must not reach the output.
    const auto runner =
        scriptRunnerAt(script("echo-args", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; echo noise >&2\n"));
    const auto run = runner->run("tell \"x\"; $(id)\n`id` 'q'");
    EXPECT_TRUE(run.launched);
    // One pair of brackets around the whole text proves that no shell split it or expanded $(id)
    // and the backticks.
    EXPECT_EQ(run.output, "[-e]\n[tell \"x\"; $(id)\n`id` 'q']\n");
}

TEST_F(StandIn, OutputIsReadToTheEndAndStandardInputIsEmpty) {
    // cat would add to the count if standard input held anything, and would hang if it stayed
    // open. The size is 200000 letters plus the 3 bytes of "ok\n".
    const auto runner = scriptRunnerAt(script("big", "cat; head -c 200000 /dev/zero | tr '\\0' 'a'; echo ok\n"));
    const auto run = runner->run("x");
    ASSERT_TRUE(run.launched);
    EXPECT_EQ(run.output.size(), 200003u);
    EXPECT_EQ(run.output.substr(run.output.size() - 3), "ok\n");
}

TEST_F(StandIn, MissingRunnerIsReportedNotFaked) {
    const auto run = scriptRunnerAt(folder_ + "/osascript")->run("return \"ok\"");
    EXPECT_FALSE(run.launched);
    EXPECT_EQ(run.output, "");
    EXPECT_NE(run.problem.find("is not available"), std::string::npos);
}

}  // namespace
