/*
 * Table-driven checks of how a host and plugin wrapper are turned into short tokens, and how those
 * tokens select a TakeCase. A host key comes from the description first and from the executable
 * path second; the format token comes from the wrapper's type name. Key, token and a script flag
 * then go together into takeCaseFor. The last table covers the host name text, which uses the same
 * description-then-path order. Each row streams its inputs, so a failure names the row that caused
 * it.
 */
#include <gtest/gtest.h>

#include <string>

#include "takes/HostKey.h"
#include "takes/HostText.h"
#include "takes/PluginFormat.h"
#include "takes/TakeCase.h"

using ravelto::model::TakeCase;

// A description matches by its beginning, so "Apple Logic" and "Apple Logic Pro" share the key
// "logic", while the bare vendor word "Apple" is too short to match anything.
TEST(HostKey, FromDescriptions) {
    struct Case {
        const char* description;
        const char* key;
    };
    const Case cases[] = {
        {"Apple Logic", "logic"},
        {"Apple Logic Pro", "logic"},
        {"Apple GarageBand", "garageband"},
        {"Apple MainStage 3", "mainstage"},
        {"Reaper", "reaper"},
        {"Ableton Live 11", "ableton"},
        {"Steinberg Cubase 10.5", "cubase"},
        {"Steinberg Nuendo 12", "nuendo"},
        {"Studio One", "studioone"},
        {"ProTools", "protools"},
        {"Bitwig Studio", "bitwig"},
        {"DigitalPerformer", "dp"},
        {"FruityLoops", "flstudio"},
        {"Reason", "reason"},
        {"auval", "auval"},
        {"Unknown", "unknown"},
        {"", "unknown"},
        {"ableton live 11", "unknown"},   // descriptions are the framework's own spelling
        {" Ableton Live 11", "unknown"},  // must begin the description
        {"Apple", "unknown"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(ravelto::takes::hostKeyFor(c.description), c.key) << c.description;
}

// Unlike descriptions, paths match without regard to case, and both slash and backslash separate
// components. A Studio One name has to begin a component but may continue after it, which lets
// version numbers such as "Studio One 6.app" through.
TEST(HostKey, FromHostApplicationPaths) {
    struct Case {
        const char* path;
        const char* key;
    };
    // Luna follows a stricter rule than Studio One: a prefix match would also accept
    // "Lunatic.app", so the component must be the name with a complete ".app" or ".exe" suffix, or
    // be the last one and exactly "luna". The Ableton row shows that a host known by description
    // need not be known by path.
    const Case cases[] = {
        {"/Applications/Studio One 6.app/Contents/MacOS/Studio One", "studioone"},
        {"/Applications/Studio Pro 7.app/Contents/MacOS/Studio Pro", "studioone"},
        {"C:\\Program Files\\PreSonus\\Studio One 5\\Studio One.exe", "studioone"},
        {"/APPLICATIONS/STUDIO ONE 6.APP/x", "studioone"},
        {"studio one", "studioone"},                                              // the path's start counts
        {"/Applications/My Studio One Tool.app/Contents/MacOS/tool", "unknown"},  // not at a component start
        {"/Applications/FL Studio 21.app/Contents/MacOS/OsxFL", "flstudio"},
        {"/Library/Image-Line/ILBridge.app/Contents/MacOS/ILBridge", "flstudio"},
        {"/Applications/OSXFL64", "flstudio"},
        {"/Applications/LUNA.app/Contents/MacOS/LUNA", "luna"},
        {"/Applications/Luna.app", "luna"},
        {"C:\\Program Files\\Luna\\Luna.exe", "luna"},
        {"/opt/luna", "luna"},              // last component exactly "luna"
        {"/opt/luna/bin/host", "unknown"},  // "luna" not last, no suffix
        {"/Applications/Lunatic.app/Contents/MacOS/Lunatic", "unknown"},
        {"/Applications/Luna.application/x", "unknown"},
        {"/Applications/Ableton Live 11 Suite.app/Contents/MacOS/Live", "unknown"},
        {"", "unknown"},
        {"/", "unknown"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(ravelto::takes::hostKeyForPath(c.path), c.key) << c.path;

    // The path is consulted only when the description names no host.
    EXPECT_STREQ(ravelto::takes::resolveHostKey("Unknown", "/Applications/Studio One 6.app/Contents/MacOS/Studio One"),
                 "studioone");
    // Both inputs name a known host here, and they disagree: the description wins, giving
    // "ableton" and not "luna".
    EXPECT_STREQ(ravelto::takes::resolveHostKey("Ableton Live 11", "/Applications/Luna.app"), "ableton");
    EXPECT_STREQ(ravelto::takes::resolveHostKey("Unknown", "/usr/bin/host"), "unknown");
}

// The whole name has to match, including case: "vst3" and "VST3 " with a trailing space both fall
// through to "unknown".
TEST(PluginFormat, TokensFromWrapperTypeNames) {
    struct Case {
        const char* name;
        const char* token;
    };
    const Case cases[] = {
        {"AU", "au"},        {"AUv3", "auv3"},         {"VST3", "vst3"},
        {"VST", "vst"},      {"AAX", "aax"},           {"Standalone", "standalone"},
        {"Unity", "unity"},  {"LV2", "lv2"},           {"", "unknown"},
        {"vst3", "unknown"}, {"Undefined", "unknown"}, {"VST3 ", "unknown"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(ravelto::takes::pluginFormatToken(c.name), c.token) << '"' << c.name << '"';
}

// The script flag matters for "ableton" and is ignored for "reaper", which stays AuNoRecord with
// the flag set. A known host is not enough alone: "logic" with an unknown format is Unknown, and
// "luna" gives Takes as vst3 or aax but AuNoRecord as au.
TEST(TakeCase, FromHostKeyFormatAndLiveScript) {
    using namespace ravelto;
    struct Case {
        const char* hostKey;
        const char* format;
        bool liveScriptUp;
        TakeCase expected;
    };
    const Case cases[] = {
        {"logic", "au", false, TakeCase::Takes},        {"garageband", "au", false, TakeCase::Takes},
        {"mainstage", "au", false, TakeCase::Takes},    {"ableton", "au", false, TakeCase::LiveOnly},
        {"ableton", "au", true, TakeCase::Takes},       {"ableton", "vst3", false, TakeCase::LiveOnly},
        {"ableton", "", true, TakeCase::Takes},         {"cubase", "vst3", false, TakeCase::Takes},
        {"cubase", "vst", false, TakeCase::Unknown},    {"protools", "aax", false, TakeCase::Takes},
        {"luna", "vst3", false, TakeCase::Takes},       {"luna", "aax", false, TakeCase::Takes},
        {"luna", "au", false, TakeCase::AuNoRecord},    {"luna", "vst", false, TakeCase::Unknown},
        {"luna", "lv2", false, TakeCase::Unknown},      {"reaper", "au", true, TakeCase::AuNoRecord},
        {"unknown", "au", false, TakeCase::AuNoRecord}, {"", "au", false, TakeCase::AuNoRecord},
        {"unknown", "vst3", false, TakeCase::Unknown},  {"", "vst3", false, TakeCase::Unknown},
        {"logic", "unknown", false, TakeCase::Unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ravelto::takes::takeCaseFor(c.hostKey, c.format, c.liveScriptUp), c.expected)
            << c.hostKey << '/' << c.format << '/' << c.liveScriptUp;
}

// An empty or "Unknown" description is replaced by the path's file name without its extension, but
// only if the path resolves to a known host. Otherwise the description comes back as it was, so ""
// stays "" and "Unknown" stays "Unknown".
TEST(HelloHostName, DescriptionOrKnownHostsFileName) {
    const std::string studioOne = "/Applications/Studio One 6.app/Contents/MacOS/Studio One";
    struct Case {
        std::string description;
        std::string path;
        std::string expected;
    };
    // The last two rows pin the text cleaning: the two bytes of an accented letter, a tab and a
    // delete character are dropped, and 80 characters are cut to 64.
    const Case cases[] = {
        {"Ableton Live 11", studioOne, "Ableton Live 11"},
        {"Unknown", studioOne, "Studio One"},
        {"", studioOne, "Studio One"},
        {"", "/Applications/LUNA.app/Contents/MacOS/LUNA", "LUNA"},
        {"Unknown", "C:\\Program Files\\PreSonus\\Studio One 5\\Studio One.exe", "Studio One"},
        {"Unknown", "/Applications/Luna.app", "Luna"},
        {"Unknown", "/Applications/Studio One 6.app/.hidden", ".hidden"},  // a leading dot is no extension
        {"Unknown", "/usr/bin/somehost", "Unknown"},                       // path names no host we know
        {"", "/usr/bin/somehost", ""},
        {"Steinberg Cubase 10.5\xC3\xA9\t\x7f", "", "Steinberg Cubase 10.5"},
        {std::string(80, 'x'), "", std::string(64, 'x')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ravelto::takes::helloHostName(c.description, c.path), c.expected) << c.description << " | " << c.path;
}
