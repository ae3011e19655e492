/*
 * Feeds the hello and heartbeat checks a well-formed message, which must yield no entries, then
 * faulty ones, and compares how many entries come back, not their wording.
 */
#include <gtest/gtest.h>

#include "companion-sim/SessionChecks.h"

namespace {

using nlohmann::json;

// Must stay valid in every field: a fault here would add an entry to the counts expected below.
json goodHello() {
    return {{"t", "hello"},           {"instanceUid", "0123456789abcdef0123456789abcdef"},
            {"role", "send"},         {"roleRestored", false},
            {"receiveHidden", false}, {"trackName", "Bass"},
            {"stemName", "Bass"},     {"bypassed", false},
            {"bypassKnown", false},   {"format", "vst3"},
            {"host", "Unknown"},      {"hostKey", "unknown"},
            {"takeCase", "unknown"},  {"hostRec", false},
            {"appLinked", false},     {"streamsStem", true}};
}

TEST(SessionChecks, HelloFieldsTypesAndValues) {
    EXPECT_TRUE(ravelto::companion_sim::checkHello(goodHello()).empty());
    struct Case {
        const char* what;
        const char* key;
        json value;
    };
    // Each row spoils one field only, because the loop expects exactly one entry; 65 characters is
    // the shortest host over the limit.
    const Case bad[] = {
        {"uid with upper case", "instanceUid", "0123456789ABCDEF0123456789abcdef"},
        {"uid too short", "instanceUid", "abc"},
        {"unknown role", "role", "listen"},
        {"role not a string", "role", 1},
        {"unknown take case", "takeCase", "maybe"},
        {"unknown format", "format", "clap"},
        {"flag as a number", "streamsStem", 1},
        {"host over 64 characters", "host", std::string(65, 'h')},
    };
    for (const auto& c : bad) {
        // A fresh copy per row keeps faults from piling up: on a shared object the "listen" row
        // would still carry the uid "abc" and give two entries.
        json hello = goodHello();
        hello[c.key] = c.value;
        EXPECT_EQ(ravelto::companion_sim::checkHello(hello).size(), 1u) << c.what;
    }
    json missing = goodHello();
    missing.erase("trackName");
    EXPECT_EQ(ravelto::companion_sim::checkHello(missing).size(), 1u);
}

TEST(SessionChecks, HeartbeatCountersAreUnsignedAndFlagsBoolean) {
    // nlohmann stores these int literals as signed, so the check must accept signed values that
    // are not negative.
    json beat = {{"t", "heartbeat"}, {"alive", true},    {"bypassed", false},  {"bypassKnown", false},
                 {"dropFull", 0},    {"dropDisc", 3},    {"dropStale", 0},     {"dropStem", 0},
                 {"dropOverlap", 0}, {"hostRec", false}, {"appLinked", false}, {"streamsStem", true}};
    EXPECT_TRUE(ravelto::companion_sim::checkHeartbeat(beat).empty());
    // Three faults in one message, 1 + 1 + 1 = 3, show that checking goes on past the first.
    beat["dropStem"] = -1;
    beat["alive"] = "yes";
    beat.erase("hostRec");
    EXPECT_EQ(ravelto::companion_sim::checkHeartbeat(beat).size(), 3u);
}

}  // namespace
