// What an instance does with each control message, against a fake instance:
// the rules of every type as tables, the way the companion sends them.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "bridge/BridgeLog.h"
#include "bridge/ControlHandler.h"

namespace {

using ravelto::bridge::ControlHandler;
using ravelto::diagnostics::CrumbKind;
using ravelto::diagnostics::kCrumbNone;

// Global because captureLine is a free function with no object to write to. Instance clears it on
// construction, and tests that run several steps on one instance clear it between steps.
std::vector<std::string> gLines;
// The text is copied into a string, so the caller's buffer need not outlive the call.
void captureLine(const char* line) { gLines.emplace_back(line); }

// The meaning of a and b depends on the kind. For AppStatus they are connected and bound, with
// kCrumbNone when "bound" was absent; for RouteRefused a is the reason and b is 0.
struct Crumb {
    ravelto::diagnostics::CrumbKind kind;
    std::int64_t a, b;
};

// Stands in for the plug-in instance: state the handler changes is kept in plain fields, and calls
// it makes are appended to lists, so a test can check both what was done and how many times.
struct FakeHost final : ravelto::bridge::ControlHost {
    bool receive = true;
    std::string uid = "0123456789abcdef0123456789abcdef";
    std::vector<Crumb> crumbs;
    bool appLinked = false, identityBound = false;
    // Starts at a value that is neither 0 (down) nor 1 (up), so the first report differs from it
    // and counts as a change.
    std::int32_t liveScript = -1;
    // Must point at a live flag before a "host-rec" message arrives, because claimTakeTruthSaid
    // dereferences it. Instance sets it to its own flag.
    bool* takeTruthSaid = nullptr;  // process-wide: shared between fakes
    bool crumbsCapable = false, replay = false;
    std::vector<std::pair<std::string, std::int64_t>> loads, replaces;
    std::string subscribed;
    std::vector<std::string> sent;
    std::vector<std::int64_t> crumbsRequests;

    bool isReceive() override { return receive; }
    std::string instanceUid() override { return uid; }
    void recordCrumb(ravelto::diagnostics::CrumbKind kind, std::int64_t a, std::int64_t b) override {
        crumbs.push_back({kind, a, b});
    }
    // The three exchange methods store the new value and return the old one. Comparing the two is
    // how a caller tells a change from a repeat, so returning the new value here would hide
    // changes.
    bool exchangeAppLinked(bool linked) override { return std::exchange(appLinked, linked); }
    bool exchangeIdentityBound(bool bound) override { return std::exchange(identityBound, bound); }
    std::int32_t exchangeLiveScriptState(std::int32_t state) override { return std::exchange(liveScript, state); }
    // True for the first caller only: the exchange sets the flag and returns its old value, false
    // the first time and true from then on, and the result is negated.
    bool claimTakeTruthSaid() override { return !std::exchange(*takeTruthSaid, true); }
    const char* takeCaseName() override { return "live-only"; }
    void setCrumbsCapable() override { crumbsCapable = true; }
    bool replayEnabled() override { return replay; }
    void setReplayEnabled(bool enabled) override { replay = enabled; }
    // Queued and replacing loads go to separate lists, so a test can tell which of the two calls
    // was made.
    void loadReceiveFile(const std::string& path, std::int64_t start) override { loads.emplace_back(path, start); }
    void replaceReceiveFile(const std::string& path, std::int64_t start) override {
        replaces.emplace_back(path, start);
    }
    std::string subscribedSource() override { return subscribed; }
    void setSubscription(const std::string& source) override { subscribed = source; }
    // Messages are kept as written text, so the tests also pin the order of keys and the form of
    // numbers.
    void sendBridgeJson(const ravelto::bridgejson::Message& message) override {
        sent.push_back(ravelto::bridgejson::write(message));
    }
    void sendCrumbs(std::int64_t id) override { crumbsRequests.push_back(id); }
};

// One instance's dispatcher with its log captured; messages are given as
// the companion's JSON text.
struct Instance {
    // The sink that was active is remembered for the destructor, and lines left by an earlier test
    // are dropped. The flag is the instance's own by default; a test about one process with two
    // instances points both hosts at a shared one.
    Instance() {
        previous = ravelto::bridge::setBridgeLogSink(captureLine);
        gLines.clear();
        host.takeTruthSaid = &processTakeTruth;
    }
    // Sinks are put back like a stack. With two instances in one scope, the later one is destroyed
    // first and restores captureLine, then the earlier one restores the sink from before the test.
    ~Instance() { ravelto::bridge::setBridgeLogSink(previous); }
    // This parse throws on malformed text, so a test message must be valid JSON. Wrong types and
    // missing fields are what reach the handler.
    void say(const std::string& json) { ravelto::bridge::dispatchControl(nlohmann::json::parse(json), handler); }

    bool processTakeTruth = false;
    // Declared before handler, which is constructed with it; members are built in the order they
    // are declared.
    FakeHost host;
    ravelto::bridge::ControlHandler handler{host};
    ravelto::bridge::BridgeLogSink previous = nullptr;
};

// A scratch folder with one existing audio file in it.
struct Scratch {
    // The process id keeps test programs running at the same time out of each other's folder. Two
    // Scratch objects in one process would share a folder, and the first to go would delete it for
    // both.
    Scratch() {
        folder = std::filesystem::temp_directory_path() / ("rv-control-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        file = (folder / "take-0001.wav").string();
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before a test uses it. Four bytes are enough, since the accepted routes below
        // do not depend on the content.
        std::ofstream(file) << "RIFF";
    }
    ~Scratch() { std::filesystem::remove_all(folder); }
    std::filesystem::path folder;
    std::string file;
};

TEST(ControlHandler, CloudAppStatusRecordsEachChangeOnce) {
    struct Step {
        const char* json;
        bool appLinked, identityBound;
        int crumbs;                 // app-status crumbs recorded so far
        std::int64_t lastA, lastB;  // of the last one
        const char* line;           // logged by this step, or null
    };
    // The steps build on each other, so their order matters. A message that changes either flag
    // leaves one crumb, even when both flip: the fourth step turns both off and the count goes
    // from 2 to 3. The identity line appears when "bound" changes, not when only "connected" does.
    const Step steps[] = {
        // Without "bound": identity untouched, b absent.
        {R"({"t":"cloud","m":{"type":"plugin-app-status","connected":true}})", true, false, 1, 1,
         ravelto::diagnostics::kCrumbNone, nullptr},
        // The same status again records nothing.
        {R"({"t":"cloud","m":{"type":"plugin-app-status","connected":true}})", true, false, 1, 1, kCrumbNone, nullptr},
        {R"({"t":"cloud","m":{"type":"plugin-app-status","connected":true,"bound":true}})", true, true, 2, 1, 1,
         "IDENTITY: bound — record edges will carry our userId"},
        {R"({"t":"cloud","m":{"type":"plugin-app-status","connected":false,"bound":false}})", false, false, 3, 0, 0,
         "IDENTITY: NOT bound — edges would be unattributed; retrying hello"},
        // Flags of another type are converted, not refused: 1 and "yes" are
        // true, "0" and null false ("bound" is there, so it counts).
        {R"({"t":"cloud","m":{"type":"plugin-app-status","connected":1,"bound":"yes"}})", true, true, 4, 1, 1,
         "IDENTITY: bound — record edges will carry our userId"},
        {R"({"t":"cloud","m":{"type":"plugin-app-status","connected":"0","bound":null}})", false, false, 5, 0, 0,
         "IDENTITY: NOT bound — edges would be unattributed; retrying hello"},
        {R"({"t":"cloud","m":{"type":"plugin-app-status","connected":2.5,"bound":[]}})", true, true, 6, 1, 1,
         "IDENTITY: bound — record edges will carry our userId"},
        // Other cloud messages and malformed ones are ignored.
        {R"({"t":"cloud","m":{"type":"plugin-rec","connected":false}})", true, true, 6, 1, 1, nullptr},
        {R"({"t":"cloud","m":"plugin-app-status"})", true, true, 6, 1, 1, nullptr},
        {R"({"t":"cloud"})", true, true, 6, 1, 1, nullptr},
    };
    // One instance lives through the whole table, so crumbs add up while the log is cleared for
    // each step.
    Instance i;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.json);
        gLines.clear();
        i.say(s.json);
        EXPECT_EQ(i.host.appLinked, s.appLinked);
        EXPECT_EQ(i.host.identityBound, s.identityBound);
        // Stops the test on a wrong count, because calling back() on an empty list is undefined.
        ASSERT_EQ(int(i.host.crumbs.size()), s.crumbs);
        EXPECT_EQ(i.host.crumbs.back().kind, ravelto::diagnostics::CrumbKind::AppStatus);
        EXPECT_EQ(i.host.crumbs.back().a, s.lastA);
        EXPECT_EQ(i.host.crumbs.back().b, s.lastB);
        if (s.line != nullptr) {
            ASSERT_EQ(gLines.size(), 1u);
            EXPECT_EQ(gLines[0], s.line);
        } else {
            EXPECT_TRUE(gLines.empty());
        }
    }
}

// A "dir" of `count` entries; those at the positions in `withoutUid` have none.
std::string sourcesJson(int count, std::vector<int> withoutUid = {}) {
    // Entries are numbered by position whether or not they have a uid, so leaving some out shows
    // as gaps: three entries without number 1 give u0 and u2.
    std::string json = R"({"t":"dir","sources":[)";
    for (int k = 0; k < count; ++k) {
        if (k > 0)
            json += ",";
        if (std::find(withoutUid.begin(), withoutUid.end(), k) != withoutUid.end())
            json += R"({"user":"Nobody","name":"x","online":true})";
        else
            json += R"({"uid":"u)" + std::to_string(k) + R"(","user":"User)" + std::to_string(k) +
                    R"(","name":"Track)" + std::to_string(k) + R"(","online":true})";
    }
    return json + "]}";
}

TEST(ControlHandler, DirectoryCountsAllEntriesAndNamesTheFirstEight) {
    struct Case {
        std::string json;
        std::size_t entries;
        const char* line;
    };
    // An entry without a text uid is dropped before counting. Ten entries less numbers 4 and 9
    // leave 8, and User8 is still named because dropped entries use up none of the eight places.
    // In the last case only "ok" survives; its user is a number and its name is absent, so both
    // read as empty around the dash.
    const Case cases[] = {
        {sourcesJson(10, {4, 9}), 8,
         "RCV-DIR n=8 names='User0 — Track0,User1 — Track1,User2 — Track2,User3 — Track3,User5 — Track5,"
         "User6 — Track6,User7 — Track7,User8 — Track8'"},
        {sourcesJson(12), 12,
         "RCV-DIR n=12 names='User0 — Track0,User1 — Track1,User2 — Track2,User3 — Track3,User4 — Track4,"
         "User5 — Track5,User6 — Track6,User7 — Track7'"},
        {R"({"t":"dir"})", 0, "RCV-DIR n=0 names=''"},
        {R"({"t":"dir","sources":{"uid":"u1"}})", 0, "RCV-DIR n=0 names=''"},
        {R"({"t":"dir","sources":[1,"u2",null,{"uid":7},{"uid":"ok","user":5,"online":"yes"}]})", 1,
         "RCV-DIR n=1 names=' — '"},
    };
    // Shared by all cases, since the version counts on from one to the next. It also shows that a
    // directory replaces the one before: the case after the twelve entries ends with 0.
    Instance i;
    std::int32_t version = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        gLines.clear();
        i.say(c.json);
        EXPECT_EQ(i.handler.sources().copy().size(), c.entries);
        EXPECT_EQ(i.handler.sources().version(), ++version);  // every "dir" bumps it, an empty one too
        ASSERT_EQ(gLines.size(), 1u);
        EXPECT_EQ(gLines[0], c.line);
    }
    i.say(sourcesJson(3));
    const auto copy = i.handler.sources().copy();
    ASSERT_EQ(copy.size(), 3u);
    // Order is kept, and positions count from 0, so the third entry is u2.
    EXPECT_EQ(copy[2].uid, "u2");
    EXPECT_TRUE(copy[2].online);
}

TEST(ControlHandler, RouteIsRefusedForEachReasonInOrder) {
    Scratch scratch;
    const std::string missing = (scratch.folder / "nope.wav").string();
    const std::string dir = scratch.folder.string();
    struct Case {
        std::string json;
        bool receive;
        std::int64_t reason;  // 0: accepted
        const char* line;
    };
    // The rest starts with its own comma and goes in front of the closing brace; an empty rest
    // leaves "startSamples" out. The path is pasted in unescaped, so it must hold no quote or
    // backslash.
    auto route = [](const std::string& file, const std::string& rest) {
        return R"({"t":"route","file":")" + file + "\"" + rest + "}";
    };
    // The first case fails on both the file and the role and reports reason 1, which fixes the
    // order of those two checks. A position given as text is refused like a missing one, even when
    // it spells a number.
    const Case cases[] = {
        {route(missing, R"(,"startSamples":0)"), false, 1, "ROUTE: file missing — refused"},  // file checked first
        {route(dir, R"(,"startSamples":0)"), true, 1, "ROUTE: file missing — refused"},       // a directory
        {R"({"t":"route","startSamples":0})", true, 1, "ROUTE: file missing — refused"},
        {route(scratch.file, R"(,"startSamples":0)"), false, 2, "ROUTE: refused — this instance is not RECEIVE"},
        {route(scratch.file, R"(,"startSamples":null)"), true, 3, "ROUTE: no trusted position — refused (C2)"},
        {route(scratch.file, ""), true, 3, "ROUTE: no trusted position — refused (C2)"},
        {route(scratch.file, R"(,"startSamples":"96000")"), true, 3, "ROUTE: no trusted position — refused (C2)"},
        // A file the host's working folder happens to hold, named relatively.
        {route(std::filesystem::path(scratch.file).filename().string(), R"(,"startSamples":0)"), true, 1,
         "ROUTE: file missing — refused (not an absolute path)"},
    };
    const auto workingFolder = std::filesystem::current_path();
    // With the scratch folder as working folder, the bare file name in the last case does lead to
    // an existing file, so its refusal can only come from the path being relative.
    std::filesystem::current_path(scratch.folder);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // A fresh instance for each case starts with no crumbs and an empty log, so the counts of
        // one below belong to this message alone.
        Instance i;
        i.host.receive = c.receive;
        i.say(c.json);
        ASSERT_EQ(i.host.crumbs.size(), 1u);
        EXPECT_EQ(i.host.crumbs[0].kind, ravelto::diagnostics::CrumbKind::RouteRefused);
        EXPECT_EQ(i.host.crumbs[0].a, c.reason);
        EXPECT_EQ(i.host.crumbs[0].b, 0);
        ASSERT_EQ(gLines.size(), 1u);
        EXPECT_EQ(gLines[0], c.line);
        EXPECT_TRUE(i.host.loads.empty());
        EXPECT_TRUE(i.host.sent.empty());  // no testimony for a refusal
    }
    // The working folder belongs to the whole process, so it is put back for later tests, and
    // before the Scratch destructor deletes the folder it points to.
    std::filesystem::current_path(workingFolder);
}

TEST(ControlHandler, AcceptedRouteLoadsOrReplacesAndAlwaysTestifies) {
    Scratch scratch;
    struct Case {
        const char* rest;
        bool replace;
        std::int64_t start;
        const char* event;
    };
    // A fractional position is cut to a whole sample, 1000.9 to 1000. Without "replace" the file
    // is queued.
    const Case cases[] = {
        {R"(,"startSamples":0)", false, 0, "queued"},  // 0 is a position, passed on as 0
        {R"(,"startSamples":96000,"replace":true)", true, 96000, "replaced"},
        // "replace" is converted as a flag: 1 and "yes" replace, 0 and "no" queue.
        {R"(,"startSamples":96000,"replace":1)", true, 96000, "replaced"},
        {R"(,"startSamples":1000.9,"replace":"yes")", true, 1000, "replaced"},
        {R"(,"startSamples":5,"replace":0)", false, 5, "queued"},
        {R"(,"startSamples":5,"replace":"no")", false, 5, "queued"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rest);
        Instance i;
        i.say(R"({"t":"route","file":")" + scratch.file + "\"" + c.rest + "}");
        EXPECT_TRUE(i.host.crumbs.empty());
        // Picks the list the call should be in; the other one is checked to be empty, so a file
        // both queued and replaced would fail.
        const auto& calls = c.replace ? i.host.replaces : i.host.loads;
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].first, scratch.file);
        EXPECT_EQ(calls[0].second, c.start);
        EXPECT_EQ((c.replace ? i.host.loads : i.host.replaces).size(), 0u);
        // The order is fixed as well: first the route decision with the full path, then the
        // testimony with the bare file name.
        ASSERT_EQ(gLines.size(), 2u);
        EXPECT_EQ(gLines[0], std::string("ROUTE: ") + (c.replace ? "replacing" : "queueing") + " '" + scratch.file +
                                 "' at " + std::to_string(c.start));
        EXPECT_EQ(gLines[1],
                  std::string("RCV-TESTIMONY ") + c.event + " file='take-0001.wav' start=" + std::to_string(c.start));
        ASSERT_EQ(i.host.sent.size(), 1u);
        // The start goes out as text in quotes, "96000", although the route itself must bring it
        // as a number.
        EXPECT_EQ(i.host.sent[0], std::string(R"({"t":"testimony","event":")") + c.event +
                                      R"(","file":"take-0001.wav","start":")" + std::to_string(c.start) + "\"}");
    }
}

TEST(ControlHandler, AssignIsAdoptedOnlyByAnUnboundReceiveInstance) {
    struct Case {
        const char* json;
        bool receive;
        const char* subscribedBefore;
        const char* subscribedAfter;
        const char* line;
    };
    // Adoption needs three things together: a RECEIVE instance, no subscription yet, and a source
    // that is non-empty text. The number 42 reads as missing and is ignored just like the empty
    // source.
    const Case cases[] = {
        {R"({"t":"assign","source":"src-1"})", true, "", "src-1", "ASSIGN: adopting source src-1"},
        {R"({"t":"assign","source":"src-2"})", true, "src-1", "src-1", "ASSIGN: ignored (bound or not RECEIVE)"},
        {R"({"t":"assign","source":"src-1"})", false, "", "", "ASSIGN: ignored (bound or not RECEIVE)"},
        {R"({"t":"assign","source":""})", true, "", "", "ASSIGN: ignored (bound or not RECEIVE)"},
        {R"({"t":"assign","source":42})", true, "", "", "ASSIGN: ignored (bound or not RECEIVE)"},
    };
    // A source id is kept, and said back, as its first 64 characters.
    const std::string longId = "ü" + std::string(62, 'a') + "é€" + "tail";
    // The kept part is 1 + 62 + 1 = 64 characters but 66 bytes, as ü and é take two bytes each.
    // Cutting at 64 bytes would already lose the é.
    const std::string kept = "ü" + std::string(62, 'a') + "é";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        Instance i;
        i.host.receive = c.receive;
        i.host.subscribed = c.subscribedBefore;
        i.say(c.json);
        EXPECT_EQ(i.host.subscribed, c.subscribedAfter);
        ASSERT_EQ(gLines.size(), 1u);
        EXPECT_EQ(gLines[0], c.line);
    }
    Instance i;
    i.say(R"({"t":"assign","source":")" + longId + "\"}");
    EXPECT_EQ(i.host.subscribed, kept);
    // The log shows the shortened id, the same text that was stored, not the one received.
    EXPECT_EQ(gLines, std::vector<std::string>{"ASSIGN: adopting source " + kept});
}

// A source id is cut by characters, never inside one, and only past 64.
TEST(ControlHandler, SubscriptionSourceKeepsTheFirst64Characters) {
    struct Case {
        std::string id, kept;
    };
    const std::string a63(63, 'a');
    // The lengths sit on both sides of the limit: 64 characters pass unchanged and 65 lose one. In
    // the mixed case, 63 letters and one € make 64, so the second € goes.
    const Case cases[] = {
        {"", ""},
        {std::string(64, 'x'), std::string(64, 'x')},
        {std::string(65, 'x'), std::string(64, 'x')},
        {a63 + "€€", a63 + "€"},                             // 3-byte characters count once
        {std::string(64, 'a') + "😀", std::string(64, 'a')},  // the cut falls before a 4-byte one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(ravelto::bridge::subscriptionSource(c.id), c.kept);
    }
    std::string wide;  // 64 three-byte characters: 192 bytes, all kept
    for (int k = 0; k < 64; ++k)
        wide += "€";
    // The added "x" is character 65, so the cut has to fall exactly after byte 192.
    EXPECT_EQ(ravelto::bridge::subscriptionSource(wide + "x"), wide);
}

TEST(ControlHandler, AckSetsCapabilitiesAndLogsOnlyAReplayChange) {
    struct Case {
        const char* json;
        bool replayBefore;
        bool replayAfter, crumbs;
        std::vector<std::string> lines;
    };
    // Replay follows whether "stemSeq" is among the capabilities, and a line is logged only when
    // that differs from the state before: the same "crumbs" message logs with replay on and is
    // silent with it off. A uid is mentioned only when it differs from the instance's own.
    const Case cases[] = {
        {R"({"t":"ack","of":"hello","caps":["crumbs"]})",
         true,
         false,
         true,
         {"BRIDGE: companion lacks stemSeq — re-dials do not replay"}},
        {R"({"t":"ack","of":"hello","caps":["crumbs"]})", false, false, true, {}},
        {R"({"t":"ack","of":"hello","caps":["stemSeq"]})",
         false,
         true,
         false,
         {"BRIDGE: companion dedups stem packets by seq (stemSeq) — re-dials replay the last 2 s"}},
        {R"({"t":"ack","of":"hello","uid":"ffffffffffffffffffffffffffffffff","caps":[]})",
         false,
         false,
         false,
         {"BRIDGE: uid re-keyed by companion (duplicate instance)"}},
        {R"({"t":"ack","of":"hello","uid":"0123456789abcdef0123456789abcdef"})", false, false, false, {}},
        // Not an acknowledgement of a hello: nothing changes.
        {R"({"t":"ack","of":"bye","caps":["stemSeq","crumbs"]})", true, true, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        Instance i;
        i.host.replay = c.replayBefore;
        i.say(c.json);
        EXPECT_EQ(i.host.replay, c.replayAfter);
        EXPECT_EQ(i.host.crumbsCapable, c.crumbs);
        // Comparing the whole list also catches extra lines, and an empty list asserts silence.
        EXPECT_EQ(gLines, c.lines);
    }
}

TEST(ControlHandler, HostRecordingIsSaidOncePerProcess) {
    // Declared before the instances, so it is destroyed after the hosts that point to it.
    bool processTakeTruth = false;  // shared by two instances of one process
    Instance first, second;
    first.host.takeTruthSaid = &processTakeTruth;
    second.host.takeTruthSaid = &processTakeTruth;
    // Longer than the 32 characters the log line keeps of "by", so the expected text ends up with
    // 32 of the 40.
    const std::string longBy(40, 'x');
    first.say(R"({"t":"host-rec","by":")" + longBy + "\"}");
    ASSERT_EQ(gLines.size(), 1u);
    EXPECT_EQ(gLines[0], "TAKE-TRUTH: the app says the DAW reported recording (by=" + std::string(32, 'x') +
                             ", case=live-only) - card 2 may tick from now on");
    EXPECT_TRUE(processTakeTruth);
    gLines.clear();
    first.say(R"({"t":"host-rec","by":"again"})");
    // The second instance has never spoken, yet it stays silent, because the claim is made on the
    // shared flag and not per instance.
    second.say(R"({"t":"host-rec","by":"other-instance"})");
    EXPECT_TRUE(gLines.empty());
}

TEST(ControlHandler, HostRouteLogsEachChangeOfLivesScript) {
    struct Step {
        const char* json;
        std::int32_t state;
        const char* line;
    };
    // The first step counts as a change because the fake starts at -1. A message for another host,
    // or with no host at all, leaves the state alone. The "up" line says "case takes" although the
    // fake's takeCaseName returns "live-only", so the wording follows the reported state.
    const Step steps[] = {
        {R"({"t":"host-route","host":"ableton","live":true})", 1,
         "TAKE-TRUTH: the app says Live's Ravelto script is up - Live takes are sent (case takes)"},
        {R"({"t":"host-route","host":"ableton","live":true})", 1, nullptr},
        {R"({"t":"host-route","host":"logic","live":false})", 1, nullptr},  // another host: nothing
        {R"({"t":"host-route","host":"ableton","live":"false"})", 0,
         "TAKE-TRUTH: the app says Live's Ravelto script is down - live only (case live-only)"},
        {R"({"t":"host-route","live":true})", 0, nullptr},
        // "live" is converted as a flag.
        {R"({"t":"host-route","host":"ableton","live":1})", 1,
         "TAKE-TRUTH: the app says Live's Ravelto script is up - Live takes are sent (case takes)"},
        {R"({"t":"host-route","host":"ableton","live":0})", 0,
         "TAKE-TRUTH: the app says Live's Ravelto script is down - live only (case live-only)"},
    };
    Instance i;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.json);
        gLines.clear();
        i.say(s.json);
        EXPECT_EQ(i.host.liveScript, s.state);
        EXPECT_EQ(gLines.size(), s.line ? 1u : 0u);
        // The count above is only an expectation, so a missing line does not stop the test; this
        // guard keeps gLines[0] from being read when the list is empty.
        if (s.line != nullptr && !gLines.empty()) {
            EXPECT_EQ(gLines[0], s.line);
        }
    }
}

TEST(ControlHandler, CrumbsRequestEchoesAWholeNonNegativeIdOnly) {
    struct Case {
        const char* json;
        std::int64_t id;
    };
    // Each request leads to one reply, even with an unusable id: text, a negative number, one too
    // large for 64 bits and a missing id all become -1, which no valid id can equal. A fraction is
    // cut first, so 7.9 echoes as 7.
    const Case cases[] = {
        {R"({"t":"crumbs-req","id":7})", 7},    {R"({"t":"crumbs-req","id":7.9})", 7},
        {R"({"t":"crumbs-req","id":"7"})", -1}, {R"({"t":"crumbs-req","id":-3})", -1},
        {R"({"t":"crumbs-req"})", -1},          {R"({"t":"crumbs-req","id":1e300})", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        Instance i;
        i.say(c.json);
        ASSERT_EQ(i.host.crumbsRequests.size(), 1u);
        EXPECT_EQ(i.host.crumbsRequests[0], c.id);
    }
}

}  // namespace
