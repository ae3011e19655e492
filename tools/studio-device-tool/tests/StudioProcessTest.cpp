// The real studio-device-tool on this machine: command-line errors and exit
// codes, and the honest answers of a machine without an aggregate service.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "ring/tests/ChildProcess.h"

namespace {

using ravelto::testing::ChildProcess;
using ravelto::testing::SpawnOptions;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

Outcome runTool(const std::vector<std::string>& args) {
    SpawnOptions options;
    options.argv = {STUDIO_DEVICE_TOOL_PATH};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    ChildProcess child(options);
    child.closeStdin();
    Outcome outcome;
    outcome.out = child.readToEnd().value_or("<timeout>");
    outcome.status = child.waitExit().value_or(-1);
    outcome.err = child.stderrText();
    return outcome;
}

struct Case {
    std::vector<std::string> args;
    int status;
    std::string line;  // exact standard output; empty: only checked to be one JSON object
};

TEST(StudioDeviceToolProcess, ExitStatusesAndLines) {
    const Case cases[] = {
        {{"bogus"}, 2, "{\"ok\":false,\"error\":\"unknown command: bogus\"}\n"},
        {{"latency"}, 2, "{\"ok\":false,\"error\":\"latency needs <deviceUID|current-input|current-output>\"}\n"},
        {{"latency", "no-such-uid"}, 1, "{\"ok\":false,\"error\":\"device not found\",\"uid\":\"no-such-uid\"}\n"},
        // No ALSA device is the default hardware device.
        {{"latency", "current-output"},
         1,
         "{\"ok\":false,\"error\":\"device not found\",\"uid\":\"current-output\"}\n"},
        {{"remove"}, 0, "{\"ok\":true,\"removed\":false,\"note\":\"not present\"}\n"},
        {{"map"}, 1, "{\"ok\":false,\"studioExists\":false,\"error\":\"Ravelto Studio not found\"}\n"},
        {{"create", "--with", "x"}, 1, "{\"ok\":false,\"error\":\"Ravelto audio device not found\"}\n"},
        {{}, 0, ""},
        {{"list"}, 0, ""},
    };
    for (const Case& c : cases) {
        const Outcome outcome = runTool(c.args);
        const std::string label = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(outcome.status, c.status) << label;
        if (!c.line.empty()) {
            EXPECT_EQ(outcome.out, c.line) << label;
            continue;
        }
        // The list: one line that is one JSON object, whatever devices ALSA sees.
        ASSERT_FALSE(outcome.out.empty());
        EXPECT_EQ(outcome.out.find('\n'), outcome.out.size() - 1) << outcome.out;
        const auto parsed = nlohmann::json::parse(outcome.out, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << outcome.out;
        EXPECT_EQ(parsed.value("ok", false), true);
        EXPECT_TRUE(parsed.contains("devices") && parsed["devices"].is_array());
        EXPECT_EQ(parsed.value("studioExists", true), false);
    }
}

}  // namespace
