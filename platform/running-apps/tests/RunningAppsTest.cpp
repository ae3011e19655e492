// Process names from the process table.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/running-apps/RunningApps.h"

namespace {

using ravelto::platform::processDisplayName;

TEST(RunningApps, DisplayNameFromTheCommandLine) {
    // The explicit lengths keep the embedded NULs; built from a plain literal, each string would
    // stop at the first one. The last case ends its first argument in a slash, so the name comes
    // from comm.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {std::string("/opt/Cubase 13/Cubase 13\0--flag\0", 32), "ignored\n", "Cubase 13"},
        {std::string("reaper\0", 7), "", "reaper"},
        {"", "kworker/0:1\n", "kworker/0:1"},
        {std::string("/usr/bin/\0x", 11), "short\n", "short"},
    };
    for (const auto& [cmdline, comm, name] : cases)
        EXPECT_EQ(processDisplayName(cmdline, comm), name);
}

// Reads the real process table, so it passes only while the test program runs under the name
// compared here; renaming the executable breaks it.
TEST(RunningApps, ThisTestIsAmongThem) {
    const auto apps = ravelto::platform::systemRunningApps();
    const auto list = apps->list();
    EXPECT_TRUE(std::any_of(list.begin(), list.end(),
                            [](const auto& app) { return app.localizedName == "ravelto_running_apps_tests"; }));
    EXPECT_TRUE(std::all_of(list.begin(), list.end(), [](const auto& app) { return !app.bundleIdentifier; }));
    EXPECT_NE(apps->missingBundleIdService(), nullptr);
}

}  // namespace
