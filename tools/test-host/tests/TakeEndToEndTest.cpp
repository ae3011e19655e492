// The built VST3, hosted like in a DAW with a transport that records three
// passes (rolled from a park, after a count-in, punched in while rolling):
// companion-sim must report one take per pass, each spoken by one instance,
// its start and stop under the same id, its punch where the pass began, and
// its stop three times (the edge and two re-sends).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "companion-sim/testing/CompanionProcess.h"

namespace fs = std::filesystem;

namespace {

constexpr int kBridgePort = 9876;  // the plug-in's default; held exclusively by these tests

struct TempHome {
    TempHome() {
        char templ[] = "/tmp/rv-takes-XXXXXX";
        path = ::mkdtemp(templ);
        fs::create_directories(path + "/Ravelto");
    }
    ~TempHome() { fs::remove_all(path); }
    std::string path;
};

struct HostPass {
    std::string kind;
    std::int64_t punch = 0, flagFrom = 0, flagTo = 0;
};

// "TAKE-PASS n=1 kind=parked punch=960000 flag=960000..1056256"
std::vector<HostPass> passesFromLog(const std::string& log) {
    std::vector<HostPass> passes;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("TAKE-PASS ", 0) != 0)
            continue;
        HostPass p;
        char kind[32] = {};
        long long punch = 0, from = 0, to = 0;
        int n = 0;
        if (std::sscanf(line.c_str(), "TAKE-PASS n=%d kind=%31s punch=%lld flag=%lld..%lld", &n, kind, &punch, &from,
                        &to) == 5) {
            p.kind = kind;
            p.punch = punch;
            p.flagFrom = from;
            p.flagTo = to;
            passes.push_back(p);
        }
    }
    return passes;
}

std::int64_t number(const nlohmann::json& object, const char* key, std::int64_t fallback = -1) {
    const auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? it->get<std::int64_t>() : fallback;
}

TEST(TakeEndToEnd, EveryRecordPassArrivesAsOneTakeWithItsAnchorAndThreeStops) {
    TempHome home;
    ravelto::companion_sim::CompanionProcess companion(
        {"--port", std::to_string(kBridgePort), "--caps", "stemSeq", "--no-echo"});
    ASSERT_EQ(companion.port(), kBridgePort);

    const std::string log = home.path + "/host.log";
    const std::string command = "HOME='" + home.path +
                                "' '" RAVELTO_TEST_HOST "' --plugin '" RAVELTO_VST3_BUNDLE
                                "' --rates 48000 --tracks 'Bass,Vox' --takes parked,countin,punch > '" +
                                log + "' 2>&1";
    const int status = std::system(command.c_str());
    const nlohmann::json stats = companion.stop();
    if (status != 0) {
        std::ifstream in(log);
        std::cerr << "---- host output (exit status " << status << ") ----\n" << in.rdbuf() << "\n----\n";
    }
    ASSERT_EQ(status, 0);

    const std::vector<HostPass> passes = passesFromLog(log);
    ASSERT_EQ(passes.size(), 3u);
    const auto& takes = stats["takes"];
    ASSERT_TRUE(takes.is_array()) << stats.dump();
    ASSERT_EQ(takes.size(), passes.size()) << takes.dump(2);
    EXPECT_EQ(stats["recProblems"].get<int>(), 0);

    for (std::size_t i = 0; i < passes.size(); ++i) {
        const auto& pass = passes[i];
        const auto& take = takes[i];
        SCOPED_TRACE(pass.kind + " " + take.dump());
        // One id from start to stop, one instance speaking for the take.
        EXPECT_TRUE(take["started"].get<bool>());
        EXPECT_EQ(take["owners"].get<int>(), 1);
        EXPECT_EQ(take["conns"].size(), 1u);
        EXPECT_EQ(take["stops"].get<int>(), 3);
        EXPECT_EQ(take["takeId"].get<std::string>().size(), 12u);

        // The anchor: where the host transport was when the take was seen,
        // completed at the first captured block after the start.
        const auto& anchor = take["anchor"];
        const std::int64_t anchorSamples = number(anchor, "timeInSamples");
        EXPECT_GE(anchorSamples, pass.flagFrom);
        EXPECT_LT(anchorSamples, pass.flagTo);
        EXPECT_EQ(number(anchor, "timeSigNum"), 4);
        EXPECT_EQ(anchor["bpm"].get<double>(), 120.0);
        if (take["anchorPending"].get<bool>()) {
            EXPECT_GE(take["anchorRevisions"].get<int>(), 1);
        }

        // The punch: where the take's audio begins on the timeline. The
        // host's playhead says where it records, so the punch is exact:
        // the first sample it flagged (tolerance 0). A count-in the host
        // flags as recording from the roll keeps its punch point when the
        // plug-in recognised it as one.
        const auto& punch = take["punch"];
        const std::string source = punch.value("punchSource", "");
        const std::int64_t punchSamples = number(punch, "punchSamples");
        EXPECT_EQ(number(punch, "punchToleranceFrames"), 0);
        if (pass.kind == "countin" && number(punch, "countInFrames") > 0) {
            EXPECT_EQ(source, "host-parked");
            EXPECT_EQ(punchSamples, pass.punch);
            EXPECT_EQ(number(punch, "countInFrames"), pass.punch - pass.flagFrom);
            EXPECT_EQ(number(punch, "rollStartSamples"), pass.flagFrom);
        } else {
            EXPECT_EQ(source, "host-flag");
            EXPECT_EQ(punchSamples, pass.flagFrom);
            EXPECT_EQ(number(punch, "countInFrames"), 0);
        }
    }

    // The stems carry the host's recording flag over exactly each pass.
    ASSERT_TRUE(stats["stems"].is_array());
    EXPECT_EQ(stats["stems"].size(), 2u);
    for (const auto& stem : stats["stems"]) {
        SCOPED_TRACE(stem["id"].get<std::string>());
        const auto& runs = stem["recordingRuns"];
        ASSERT_EQ(runs.size(), passes.size()) << runs.dump();
        for (std::size_t i = 0; i < passes.size(); ++i) {
            EXPECT_EQ(runs[i][0].get<std::int64_t>(), passes[i].flagFrom);
            EXPECT_EQ(runs[i][1].get<std::int64_t>(), passes[i].flagTo);
        }
    }
}

// The companion goes away during a take and comes back, as a new process
// on the same port, only after the take has stopped: the stop could not be
// sent, and its re-sends, a second apart, went nowhere either. Once the
// instance has redialled and its cloud link has opened again, the new
// companion receives the take's stop under the take's own id.
TEST(TakeEndToEnd, AStopMadeWhileTheCompanionWasAwayReachesItsReturnUnderTheSameTakeId) {
    TempHome home;
    const std::string script = home.path + "/link.script";
    std::ofstream(script) << "wait-hello\napp 1\n";
    // Both companions: the same port and session, and a script that opens
    // the cloud link after each hello.
    const std::vector<std::string> args{"--port",
                                        std::to_string(kBridgePort),
                                        "--caps",
                                        "stemSeq",
                                        "--no-echo",
                                        "--session-code",
                                        "JAM-RETURN",
                                        "--script",
                                        script,
                                        "--session-file",
                                        home.path + "/Ravelto/.session-code"};
    auto first = std::make_unique<ravelto::companion_sim::CompanionProcess>(args);
    ASSERT_EQ(first->port(), kBridgePort);

    const std::string log = home.path + "/host.log";
    int status = -1;
    // One take, then long enough parked for the companion to come back and
    // the instance to redial.
    std::thread host([&] {
        const std::string command = "HOME='" + home.path +
                                    "' '" RAVELTO_TEST_HOST "' --plugin '" RAVELTO_VST3_BUNDLE
                                    "' --rates 48000 --tracks 'Bass' --takes parked --settle 15 --skip-state > '" +
                                    log + "' 2>&1";
        status = std::system(command.c_str());
    });
    const auto hostSaid = [&](const std::string& prefix) {
        for (int i = 0; i < 6000; ++i) {
            std::ifstream in(log);
            for (std::string line; std::getline(in, line);)
                if (line.rfind(prefix, 0) == 0)
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };

    // The take starts with the first companion there; then it goes.
    nlohmann::json before;
    for (int i = 0; i < 3000; ++i) {
        before = first->stats();
        if (before["takes"].is_array() && !before["takes"].empty() && before["takes"][0]["started"].get<bool>())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    before = first->stop();
    first.reset();
    // The take stops while nobody listens, and stays stopped through its
    // re-sends before the companion is back.
    const bool stopped = hostSaid("TAKE-PASS-ENDED n=1");
    if (stopped)
        std::this_thread::sleep_for(std::chrono::seconds(3));
    ravelto::companion_sim::CompanionProcess second(args);
    host.join();
    const nlohmann::json after = second.stop();
    if (status != 0) {
        std::ifstream in(log);
        std::cerr << "---- host output (exit status " << status << ") ----\n" << in.rdbuf() << "\n----\n";
    }
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(stopped);
    ASSERT_EQ(second.port(), kBridgePort);

    // The first companion saw the take start and never its stop.
    ASSERT_TRUE(before["takes"].is_array()) << before.dump();
    ASSERT_EQ(before["takes"].size(), 1u) << before.dump();
    const auto& seen = before["takes"][0];
    ASSERT_TRUE(seen["started"].get<bool>()) << seen.dump();
    EXPECT_EQ(seen["stops"].get<int>(), 0) << seen.dump();
    const std::string takeId = seen["takeId"].get<std::string>();

    // The second one never saw it start, and got its stop under that id.
    ASSERT_TRUE(after["takes"].is_array()) << after.dump();
    ASSERT_EQ(after["takes"].size(), 1u) << after.dump();
    const auto& back = after["takes"][0];
    EXPECT_EQ(back["takeId"].get<std::string>(), takeId);
    EXPECT_FALSE(back["started"].get<bool>()) << back.dump();
    EXPECT_GE(back["stops"].get<int>(), 1) << back.dump();
    EXPECT_EQ(back["stopsBeforeStart"], back["stops"]);
    EXPECT_EQ(after["recProblems"].get<int>(), 0);
}

}  // namespace
