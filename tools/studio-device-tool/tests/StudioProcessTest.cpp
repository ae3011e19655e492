// The real studio-device-tool on this machine: command-line errors and exit
// codes, the honest answers of a machine without an aggregate service or a
// default device, and one valid JSON line whatever the command line holds.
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
    std::string err;   // exact standard error
};

// Linux has neither aggregate devices nor a default hardware device: each
// command that needs one fails with its usual line and status and says so.
const std::string kNoAggregates =
    "[studio-device-tool] not available on this platform: aggregate audio devices (CoreAudio, macOS only)\n";
const std::string kNoDefaults =
    "[studio-device-tool] not available on this platform: the default input and output device (CoreAudio, macOS "
    "only)\n";

TEST(StudioDeviceToolProcess, ExitStatusesLinesAndMissingServices) {
    const Case cases[] = {
        {{"bogus"}, 2, "{\"ok\":false,\"error\":\"unknown command: bogus\"}\n", ""},
        {{"latency"}, 2, "{\"ok\":false,\"error\":\"latency needs <deviceUID|current-input|current-output>\"}\n", ""},
        {{"latency", "no-such-uid"}, 1, "{\"ok\":false,\"error\":\"device not found\",\"uid\":\"no-such-uid\"}\n", ""},
        {{"latency", "current-input"},
         1,
         "{\"ok\":false,\"error\":\"device not found\",\"uid\":\"current-input\"}\n",
         kNoDefaults},
        {{"latency", "current-output"},
         1,
         "{\"ok\":false,\"error\":\"device not found\",\"uid\":\"current-output\"}\n",
         kNoDefaults},
        {{"remove"}, 0, "{\"ok\":true,\"removed\":false,\"note\":\"not present\"}\n", ""},
        {{"map"}, 1, "{\"ok\":false,\"studioExists\":false,\"error\":\"Ravelto Studio not found\"}\n", kNoAggregates},
        {{"create"}, 1, "{\"ok\":false,\"error\":\"Ravelto audio device not found\"}\n", kNoAggregates},
        {{"create", "--with", "x"}, 1, "{\"ok\":false,\"error\":\"Ravelto audio device not found\"}\n", kNoAggregates},
        {{}, 0, "", ""},
        {{"list"}, 0, "", ""},
    };
    for (const Case& c : cases) {
        const Outcome outcome = runTool(c.args);
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args.back() : ""));
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.err, c.err);
        if (!c.line.empty()) {
            EXPECT_EQ(outcome.out, c.line);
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

// Whatever bytes the command line holds, standard output is exactly one line
// that a strict reader parses (nlohmann refuses invalid UTF-8), and the text
// echoed back is the argument itself, with U+FFFD for each byte that is not
// UTF-8.
TEST(StudioDeviceToolProcess, EveryLineParsesWhateverTheArguments) {
    const std::string replacement = "\xef\xbf\xbd";
    struct Hostile {
        std::string arg;
        std::string echoed;
    };
    const Hostile hostile[] = {
        {"\xff\xfe", replacement + replacement},
        {"caf\xc3", "caf" + replacement},
        {"\xc0\xaf..", replacement + replacement + ".."},
        {"\xed\xa0\x80", replacement + replacement + replacement},
        {"q\"\\\n\r\t\x01\x1f\x7f", "q\"\\\n\r\t\x01\x1f\x7f"},
        {"\xe2\x82\"}", replacement + replacement + "\"}"},
        {"\xf0\x9f\x8e\xb8 ok", "\xf0\x9f\x8e\xb8 ok"},
        {std::string(100'000, '\x80'),
         [&] {
             std::string all;
             for (int i = 0; i < 100'000; ++i)
                 all += replacement;
             return all;
         }()},
    };
    for (const Hostile& h : hostile) {
        struct Run {
            std::vector<std::string> args;
            int status;
            const char* echoKey;  // the key whose value repeats the argument; nullptr: none does
            std::string prefix;
        };
        const Run runs[] = {
            {{h.arg}, 2, "error", "unknown command: "},
            {{"latency", h.arg}, 1, "uid", ""},
            {{"create", "--with", h.arg}, 1, nullptr, ""},  // stops before the chosen device
        };
        for (const Run& r : runs) {
            SCOPED_TRACE((r.args.size() == 1 ? std::string("as the command") : r.args[0]) + ", an argument of " +
                         std::to_string(h.arg.size()) + " bytes");
            const Outcome outcome = runTool(r.args);
            EXPECT_EQ(outcome.status, r.status);
            ASSERT_FALSE(outcome.out.empty());
            EXPECT_EQ(outcome.out.find('\n'), outcome.out.size() - 1);
            const auto parsed = nlohmann::json::parse(outcome.out, nullptr, false);
            ASSERT_TRUE(parsed.is_object()) << outcome.out.substr(0, 200);
            EXPECT_EQ(parsed.value("ok", true), false);
            if (r.echoKey != nullptr) {
                EXPECT_EQ(parsed.value(r.echoKey, ""), r.prefix + h.echoed);
            }
        }
    }
}

}  // namespace
