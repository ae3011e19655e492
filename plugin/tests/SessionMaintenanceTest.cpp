// The bridge session of a real instance, driven tick by tick against an
// in-process companion: when hellos go out, what the messages look like, and
// what teardown leaves in the debug log and what it waits for.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bridge/BridgeLog.h"
#include "bridge/FrameBuilders.h"
#include "instance/tests/FakePorts.h"
#include "tests/CapturingCompanion.h"
#include "tests/MessagePump.h"
#include "tests/ProcessorTestSupport.h"
#include "tests/ScopedHome.h"

namespace {

using Ordered = nlohmann::ordered_json;

// Every control message the companion read, over all connections so far.
std::vector<std::string> allMessages(CapturingCompanion& companion) {
    std::vector<std::string> out;
    for (int c = 0; c < companion.connectionCount(); ++c)
        for (auto& text : companion.frames(c).controls)
            out.push_back(std::move(text));
    return out;
}

// Waits until a message containing `needle` has arrived.
bool waitForMessage(CapturingCompanion& companion, const std::string& needle, int timeoutMs = 3000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
        for (const auto& m : allMessages(companion))
            if (m.find(needle) != std::string::npos)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

int countCrumbs(const ravelto::diagnostics::BreadcrumbRing<512>& ring, ravelto::diagnostics::CrumbKind kind) {
    std::vector<ravelto::diagnostics::CrumbEvent> events(512);
    ravelto::diagnostics::CrumbReadInfo info;
    const std::uint64_t head = ring.head();
    const std::size_t n = ring.readSince(head > 512 ? head - 512 : 0, events.data(), info, false);
    int count = 0;
    for (std::size_t i = 0; i < n; ++i)
        count += events[i].event == std::uint16_t(kind);
    return count;
}

std::vector<std::string> keysOf(const Ordered& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

// The first message whose "t" (and, for a cloud message, inner "type") matches.
Ordered firstMessage(CapturingCompanion& companion, const std::string& t, const std::string& type = "") {
    for (const auto& text : allMessages(companion)) {
        const Ordered m = Ordered::parse(text, nullptr, false);
        if (!m.is_object() || !m.contains("t") || m["t"] != t)
            continue;
        if (type.empty())
            return m;
        if (m.contains("m") && m["m"].is_object() && m["m"].contains("type") && m["m"]["type"] == type)
            return m;
    }
    return {};
}

class SessionMaintenance : public ::testing::Test {
protected:
    void SetUp() override {
        p_.prepare(44100.123456789012, 256);
        p_.hostNamedTrack("Bass");
        const std::string code = p_.parseSessionInput("JAM-T@127.0.0.1:" + std::to_string(companion_.port));
        p_.setSessionCode(code);
    }
    int hellos() { return countCrumbs(p_.crumbs(), ravelto::diagnostics::CrumbKind::Hello); }
    int cloudClosings() { return countCrumbs(p_.crumbs(), ravelto::diagnostics::CrumbKind::CloudClosed); }
    // Ticks until `done` holds; returns the number of ticks, -1 if it never did.
    template <class Done>
    int tickUntil(Done done, int maxTicks) {
        for (int t = 1; t <= maxTicks; ++t) {
            p_.tick();
            if (done())
                return t;
        }
        return -1;
    }
    void ticks(int n) {
        for (int t = 0; t < n; ++t)
            p_.tick();
    }

    // The companion's messages reach the instance on the framework's message
    // thread, which the tests pump.
    static void postToJuce(std::function<void()> work) { juce::MessageManager::callAsync(std::move(work)); }

    ScopedHome sandbox_;  // first in, last out: the instance lives inside it
    CapturingCompanion companion_;
    ravelto::instance::FakeHostPort host_{postToJuce};
    ravelto::instance::Instance p_{host_};
};

TEST_F(SessionMaintenance, OnlyTheFirstHelloWaitsForSavedState) {
    // First dial about 2 s in; with no saved state the first hello waits 60 ticks.
    ASSERT_GT(tickUntil([&] { return p_.getDialOkCount() == 1; }, 70), 0);
    EXPECT_EQ(tickUntil([&] { return hellos() == 1; }, 100), 60);
    ASSERT_TRUE(p_.isCloudLinkOpen());
    ticks(70);  // connected long enough for a quick redial after a drop

    // A drop and redial: the hello goes out on the tick after the dial. The
    // companion hangs up only once it has taken the connection.
    ASSERT_TRUE(waitForMessage(companion_, "\"t\":\"hello\""));
    companion_.closeCurrent();
    for (int i = 0; i < 600 && p_.getSocketClient().isConnected(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(p_.getSocketClient().isConnected());
    ASSERT_GT(tickUntil([&] { return p_.getDialOkCount() == 2; }, 300), 0);
    EXPECT_EQ(hellos(), 1);
    p_.tick();
    EXPECT_EQ(hellos(), 2);
    ASSERT_TRUE(p_.isCloudLinkOpen());
    const int closedAfterDrop = cloudClosings();
    EXPECT_EQ(closedAfterDrop, 1);

    // A rename: a hello on the same tick, and the cloud link stays open.
    p_.hostNamedTrack("Bass DI");
    p_.tick();
    EXPECT_EQ(hellos(), 3);

    // A take-case change: the host turns out to be Live, then its script
    // comes up. (An undecided case is looked at again after a second.)
    host_.facts = {"Ableton Live 11 Suite", "", "VST3"};
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    p_.tick();
    EXPECT_EQ(hellos(), 4);
    p_.session().setLiveScriptState(1);
    p_.tick();
    EXPECT_EQ(hellos(), 5);
    p_.tick();
    EXPECT_EQ(hellos(), 5);

    EXPECT_EQ(cloudClosings(), closedAfterDrop);
    EXPECT_TRUE(p_.isCloudLinkOpen());
    ASSERT_TRUE(waitForMessage(companion_, "\"takeCase\":\"takes\""));
}

TEST_F(SessionMaintenance, MessagesKeepTheirKeyOrderAndShortNumbers) {
    ASSERT_GT(tickUntil([&] { return hellos() == 1; }, 200), 0);
    ticks(61);  // a heartbeat
    p_.chooseRole(ravelto::model::Role::Receive);
    p_.tick();  // the new role: a hello, then "sub"
    ASSERT_TRUE(waitForMessage(companion_, "\"t\":\"sub\""));
    ASSERT_TRUE(waitForMessage(companion_, "\"t\":\"heartbeat\""));
    ASSERT_TRUE(waitForMessage(companion_, "plugin-fmt"));

    using Keys = std::vector<std::string>;
    EXPECT_EQ(keysOf(firstMessage(companion_, "hello")),
              (Keys{"t", "instanceUid", "role", "roleRestored", "receiveHidden", "trackName", "stemName", "bypassed",
                    "bypassKnown", "format", "host", "hostKey", "takeCase", "hostRec", "appLinked", "streamsStem"}));
    EXPECT_EQ(keysOf(firstMessage(companion_, "heartbeat")),
              (Keys{"t", "alive", "bypassed", "bypassKnown", "dropFull", "dropDisc", "dropStale", "dropStem",
                    "dropOverlap", "hostRec", "appLinked", "streamsStem"}));
    EXPECT_EQ(keysOf(firstMessage(companion_, "sub")), (Keys{"t", "source"}));
    const Ordered fmt = firstMessage(companion_, "cloud", "plugin-fmt");
    ASSERT_TRUE(fmt.is_object());
    EXPECT_EQ(keysOf(fmt), (Keys{"t", "m"}));
    EXPECT_EQ(keysOf(fmt["m"]), (Keys{"type", "sampleRate", "blockSize", "channels"}));

    // The prepared rate has more digits than the wire allows.
    std::string fmtText;
    for (const auto& text : allMessages(companion_))
        if (text.find("plugin-fmt") != std::string::npos)
            fmtText = text;
    std::smatch rate;
    ASSERT_TRUE(std::regex_search(fmtText, rate, std::regex(R"("sampleRate":(\d+)\.(\d+))")));
    EXPECT_EQ(rate[1].str(), "44100");
    EXPECT_LE(rate[2].length(), 15);
}

TEST(ProcessorTeardown, LogsInstanceDestroyedAndNoBreadcrumbTwice) {
    std::string ringId;
    {
        ravelto::processor::RaveltoProcessor p;
        p.instance().parseSessionInput("@127.0.0.1:1");  // nothing listens: dials fail quietly
        ringId = p.instance().getCrumbRingId();
        auto& crumbs = p.instance().crumbs();
        for (int pass = 0; pass < 4; ++pass) {
            for (int k = 0; k < 25; ++k)
                crumbs.record(ravelto::diagnostics::CrumbKind::Hello, ravelto::diagnostics::CrumbThread::Msg, pass, k);
            for (int t = 0; t < 30; ++t)
                p.instance().tick();  // one crumbs pass
        }
    }
    // The ring id is unique to this instance, so only its own lines match.
    std::multiset<std::string> seqs;
    bool destroyed = false;
    const std::regex crumbLine("CRUMB ring=" + ringId + " uid=\\w+ (#\\d+) ");
    for (const char* path : {"/tmp/ravelto-debug.log.1", "/tmp/ravelto-debug.log"}) {
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (!std::regex_search(line, m, crumbLine))
                continue;
            seqs.insert(m[1].str());
            destroyed = destroyed || line.find(" instance-destroyed ") != std::string::npos;
        }
    }
    EXPECT_GE(seqs.size(), 100u);
    EXPECT_TRUE(destroyed);
    for (const auto& seq : seqs)
        EXPECT_EQ(seqs.count(seq), 1u) << seq << " logged twice";
}

// An instance destroyed on the host's own thread while work on the message
// thread is using it. Each case's line is logged after the work decided the
// instance lives and before it goes on using it: there the log sink starts
// the destroyer and gives it time to finish.
struct TeardownRace {
    const char* lineStart = "";
    std::unique_ptr<ravelto::processor::RaveltoProcessor> victim;
    std::thread destroyer;
    std::atomic<bool> caught{false};
    std::atomic<bool> destroyed{false};
    bool destroyedDuringWork = false;
};
TeardownRace* gRace = nullptr;  // set before the sink is installed

void destroyDuringWork(const char* line) {
    TeardownRace& race = *gRace;
    if (std::strncmp(line, race.lineStart, std::strlen(race.lineStart)) != 0 || race.caught.exchange(true))
        return;
    race.destroyer = std::thread([&race] {
        race.victim.reset();
        race.destroyed = true;
    });
    for (int waited = 0; !race.destroyed && waited < 500; waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    race.destroyedDuringWork = race.destroyed;
}

TEST(ProcessorTeardown, WaitsForMessageThreadWorkAlreadyUsingTheInstance) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        const char* lineStart;
        bool fileArrives;  // after the announcement, so that a poll finds it
    };
    const Case cases[] = {
        {"an announcement of a file not there yet", "RCV: file 'late.wav' not found yet", false},
        {"a poll loading the file it found", "RCV poll: found 'late.wav'", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TeardownRace race;
        race.lineStart = c.lineStart;
        race.victim = std::make_unique<ravelto::processor::RaveltoProcessor>();
        ravelto::processor::RaveltoProcessor& p = *race.victim;
        p.prepareToPlay(48000.0, 512);
        p.instance().chooseRole(ravelto::model::Role::Receive);
        p.instance().setSessionCode("TEARDOWN");
        const fs::path remote = fs::path(p.instance().getSessionFolder()) / "remote";
        fs::remove_all(remote);
        fs::create_directories(remote);
        std::vector<std::uint8_t> frame;
        ASSERT_TRUE(ravelto::wire::appendRcvFrame(frame, 0, "late.wav", 1000));

        gRace = &race;
        const ravelto::bridge::BridgeLogSink previous = ravelto::bridge::setBridgeLogSink(destroyDuringWork);
        p.instance().makeBridgeReceiveCallback()(frame.data(), frame.size());
        pumpMessages(20);
        if (c.fileArrives && !race.caught)
            std::ofstream(remote / "late.wav") << "not audio either";
        for (int waited = 0; !race.caught && waited < 3000; waited += 50)
            pumpMessages(50);
        if (race.destroyer.joinable())
            race.destroyer.join();
        ravelto::bridge::setBridgeLogSink(previous);
        pumpMessages(20);
        ASSERT_TRUE(race.caught);
        EXPECT_TRUE(race.destroyed);
        EXPECT_FALSE(race.destroyedDuringWork) << "the instance was destroyed under work using it";
    }
}

}  // namespace
