// The built VST3, hosted like in a DAW, streaming to the companion stand-in
// over the real bridge port.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "companion-sim/testing/CompanionProcess.h"
#include "test-host/TestSignal.h"

namespace fs = std::filesystem;

namespace {

constexpr int kBridgePort = 9876;  // the plug-in's default; these tests hold it exclusively

struct TempHome {
    TempHome() {
        char templ[] = "/tmp/rv-e2e-XXXXXX";
        path = ::mkdtemp(templ);
        fs::create_directories(path + "/Ravelto");
    }
    ~TempHome() { fs::remove_all(path); }
    std::string path;
};

// Runs the headless host with HOME pointed at `home`; returns its exit status.
int runHost(const std::string& home, const std::string& tracks, double seconds, const std::string& log,
            const std::string& extra = "", const std::string& environment = "") {
    const std::string command =
        environment + " HOME='" + home +
        "' '" RAVELTO_TEST_HOST "' --plugin '" RAVELTO_VST3_BUNDLE "' --rates 48000 --tracks '" + tracks +
        "' --realtime " + std::to_string(seconds) + " " + extra + " > '" + log + "' 2>&1";
    const int status = std::system(command.c_str());
    if (status != 0) {
        // The host's own account of what failed, for the test's output.
        std::ifstream in(log);
        std::cerr << "---- host output (exit status " << status << ") ----\n" << in.rdbuf() << "\n----\n";
    }
    return status;
}

// What the host feeds track t, channel ch, at host sample position n.
float hostSignal(std::int64_t n, int ch, int track) {
    static const ravelto::test_host::TestSignal signal(8, 2);
    return signal.at(n, ch, track);
}

std::vector<float> readFloatWav(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        std::uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (std::string(bytes.data() + at, 4) == "data") {
            std::vector<float> samples(std::min<std::size_t>(size, bytes.size() - at - 8) / 4);
            std::memcpy(samples.data(), bytes.data() + at + 8, samples.size() * 4);
            return samples;
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

const nlohmann::json* stemNamed(const nlohmann::json& stats, const std::string& trackName) {
    for (const auto& stem : stats["stems"])
        if (stem["id"].get<std::string>().rfind(trackName + "#", 0) == 0)
            return &stem;
    return nullptr;
}

TEST(StreamingEndToEnd, EveryTrackStreamsItsAudioBitExactWithHelloAndHeartbeats) {
    TempHome home;
    const std::string wavDir = home.path + "/wav";
    fs::create_directories(wavDir);
    ravelto::companion_sim::CompanionProcess companion(
        {"--port", std::to_string(kBridgePort), "--caps", "stemSeq", "--no-echo", "--wav-dir", wavDir});
    ASSERT_EQ(companion.port(), kBridgePort);

    const std::vector<std::string> tracks{"Bass", "Drums", "Keys"};
    ASSERT_EQ(runHost(home.path, "Bass,Drums,Keys", 7.0, home.path + "/host.log"), 0);
    const nlohmann::json stats = companion.stop();

    // One hello per instance, and at most one more: the host's save-and-
    // restore check at the end restores each instance's state into itself,
    // which announces the instance again if it is still connected then.
    EXPECT_GE(stats["hellos"].get<int>(), 3);
    EXPECT_LE(stats["hellos"].get<int>(), 6);
    EXPECT_EQ(stats["badHellos"].get<int>(), 0);
    EXPECT_EQ(stats["badHeartbeats"].get<int>(), 0);
    EXPECT_GE(stats["messages"].value("heartbeat", 0), 3);
    for (const auto& conn : stats["conns"]) {
        EXPECT_EQ(conn["role"], "send");
        EXPECT_EQ(conn["format"], "vst3");
        EXPECT_EQ(conn["trackName"], conn["stemName"]);
        EXPECT_GE(conn["heartbeats"].get<int>(), 1);
        EXPECT_TRUE(conn["alive"].get<bool>());
        // Heartbeats come every 60 ticks (about 2 s); allow for a loaded machine.
        EXPECT_LT(conn["maxHeartbeatGapMs"].get<int>(), 5000);
    }
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        SCOPED_TRACE(tracks[t]);
        const nlohmann::json* stem = stemNamed(stats, tracks[t]);
        ASSERT_NE(stem, nullptr);
        EXPECT_GT((*stem)["frames"].get<int>(), 100);
        EXPECT_EQ((*stem)["gaps"].get<int>(), 0);
        EXPECT_EQ((*stem)["duplicates"].get<int>(), 0);
        EXPECT_EQ((*stem)["positionJumps"].get<int>(), 0);
        EXPECT_EQ((*stem)["recording"].get<int>(), 0);  // the playhead never said recording
        EXPECT_EQ((*stem)["channels"].get<int>(), 2);
        EXPECT_EQ((*stem)["sampleRate"].get<int>(), 48000);

        // The audio arrives bit for bit: find where the capture started (a
        // block boundary) and compare every sample with what the host fed.
        fs::path wav;
        for (const auto& entry : fs::directory_iterator(wavDir))
            if (entry.path().filename().string().rfind(tracks[t] + "_", 0) == 0)
                wav = entry.path();
        ASSERT_FALSE(wav.empty());
        const std::vector<float> samples = readFloatWav(wav);
        ASSERT_GT(samples.size(), 2u * 48000u);
        // The test tones repeat (almost) exactly every few tens of thousands
        // of samples, so a candidate start must match a long stretch.
        const auto matchesFrom = [&](std::int64_t p, std::size_t count) {
            for (std::size_t i = 0; i < count && i < samples.size(); ++i)
                if (samples[i] != hostSignal(p + std::int64_t(i / 2), int(i % 2), int(t)))
                    return false;
            return true;
        };
        std::int64_t start = -1;
        for (std::int64_t p = 0; p < 48000 * 10 && start < 0; p += 512)
            if (matchesFrom(p, 4) && matchesFrom(p, 48000))
                start = p;
        ASSERT_GE(start, 0) << "captured audio does not match the host's signal";
        std::size_t mismatches = 0;
        for (std::size_t i = 0; i < samples.size(); ++i)
            mismatches += samples[i] != hostSignal(start + std::int64_t(i / 2), int(i % 2), int(t));
        std::size_t firstBad = samples.size();
        for (std::size_t i = 0; i < samples.size() && firstBad == samples.size(); ++i)
            if (samples[i] != hostSignal(start + std::int64_t(i / 2), int(i % 2), int(t)))
                firstBad = i;
        EXPECT_EQ(mismatches, 0u) << "first at sample " << firstBad << " of " << samples.size() << " start " << start;
    }
}

// A playhead that reports recording marks every stem frame (bit 0 of the
// sequence word) of every track.
TEST(StreamingEndToEnd, RecordingPlayheadSetsTheRecordingBitOfEveryStemFrame) {
    TempHome home;
    ravelto::companion_sim::CompanionProcess companion(
        {"--port", std::to_string(kBridgePort), "--caps", "stemSeq", "--no-echo"});
    ASSERT_EQ(runHost(home.path, "Bass,Keys", 5.0, home.path + "/host.log", "--record"), 0);
    const nlohmann::json stats = companion.stop();
    for (const char* track : {"Bass", "Keys"}) {
        SCOPED_TRACE(track);
        const nlohmann::json* stem = stemNamed(stats, track);
        ASSERT_NE(stem, nullptr) << stats.dump();
        EXPECT_GT((*stem)["frames"].get<int>(), 100);
        EXPECT_EQ((*stem)["recording"], (*stem)["frames"]);
        EXPECT_EQ((*stem)["gaps"].get<int>(), 0);
    }
}

// The host's final transport position at each rate, from its PROCESSED lines.
std::map<int, std::int64_t> processedPositions(const std::string& log, const std::string& track) {
    std::map<int, std::int64_t> positions;
    std::ifstream in(log);
    const std::string prefix = "PROCESSED track='" + track + "' rate=";
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find(prefix);
        const auto position = line.find(" position=");
        if (at == std::string::npos || position == std::string::npos)
            continue;
        positions[std::stoi(line.substr(at + prefix.size()))] = std::stoll(line.substr(position + 10));
    }
    return positions;
}

// The host changes its sample rate while the instances stream to a
// companion: it stops, prepares again at 48 kHz and restarts its timeline at
// 0, as a DAW does when the session's rate changes. Every stem stays whole:
// no sequence number is lost or repeated, the 44.1 kHz stream runs to the
// host's last block before the change, and every frame after it carries the
// new rate and continues from the host's restart without a hole.
TEST(StreamingEndToEnd, AHostRateChangeWhileStreamingKeepsEveryStemWhole) {
    TempHome home;
    ravelto::companion_sim::CompanionProcess companion(
        {"--port", std::to_string(kBridgePort), "--caps", "stemSeq", "--no-echo"});
    const std::string log = home.path + "/host.log";
    // Five seconds at each rate: the first dial comes about 2 s after the
    // start, so the companion hears both. The later "--rates" wins.
    ASSERT_EQ(runHost(home.path, "Bass,Keys", 5.0, log, "--rates 44100,48000 --skip-state"), 0);
    const nlohmann::json stats = companion.stop();
    for (const char* track : {"Bass", "Keys"}) {
        SCOPED_TRACE(track);
        const auto host = processedPositions(log, track);
        ASSERT_EQ(host.size(), 2u) << "the host did not play both rates";
        const nlohmann::json* stem = stemNamed(stats, track);
        ASSERT_NE(stem, nullptr) << stats.dump();
        EXPECT_EQ((*stem)["gaps"].get<int>(), 0);
        EXPECT_EQ((*stem)["late"].get<int>(), 0);
        EXPECT_EQ((*stem)["duplicates"].get<int>(), 0);
        const auto& formats = (*stem)["formats"];
        ASSERT_EQ(formats.size(), 2u) << formats.dump();
        const auto& before = formats[0];
        const auto& after = formats[1];
        EXPECT_EQ(before["sampleRate"].get<int>(), 44100);
        EXPECT_EQ(after["sampleRate"].get<int>(), 48000);
        for (const auto& run : formats) {
            EXPECT_EQ(run["channels"].get<int>(), 2);
            EXPECT_EQ(run["positionJumps"].get<int>(), 0) << run.dump();
            EXPECT_EQ(run["samples"].get<std::int64_t>(),
                      run["endPosition"].get<std::int64_t>() - run["firstPosition"].get<std::int64_t>())
                << run.dump();
        }
        EXPECT_GT(before["frames"].get<int>(), 0);
        EXPECT_EQ(before["endPosition"].get<std::int64_t>(), host.at(44100));
        EXPECT_EQ(after["firstPosition"].get<std::int64_t>(), 0);
        EXPECT_EQ(after["endPosition"].get<std::int64_t>(), host.at(48000));
        // The only jump on the whole stem is the host's restart.
        EXPECT_EQ((*stem)["positionJumps"].get<int>(), 1);
    }
}

TEST(StreamingEndToEnd, CompanionRestartLosesNoFrameWithStemSequenceReplay) {
    TempHome home;
    std::optional<nlohmann::json> before;
    int hostStatus = -1;
    {
        auto first = std::make_unique<ravelto::companion_sim::CompanionProcess>(
            std::vector<std::string>{"--port", std::to_string(kBridgePort), "--caps", "stemSeq", "--no-echo"});
        std::thread host([&] {
            // Without the closing save and restore, whose restore says hello
            // again, every hello the second companion counts is the redial's.
            hostStatus = runHost(home.path, "Vox", 12.0, home.path + "/host.log", "--skip-state");
        });
        std::this_thread::sleep_for(std::chrono::seconds(5));
        before = first->stop();
        first.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ravelto::companion_sim::CompanionProcess second(
            {"--port", std::to_string(kBridgePort), "--caps", "stemSeq", "--no-echo"});
        host.join();
        const nlohmann::json after = second.stop();
        ASSERT_EQ(hostStatus, 0);

        const nlohmann::json* a = stemNamed(*before, "Vox");
        const nlohmann::json* b = stemNamed(after, "Vox");
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ((*a)["gaps"].get<int>(), 0);
        EXPECT_EQ((*b)["gaps"].get<int>(), 0);
        // The redial replays the recent history, so the second companion
        // picks up at or before the frame after the last one the first saw.
        EXPECT_LE((*b)["firstSeq"].get<std::int64_t>(), (*a)["lastSeq"].get<std::int64_t>() + 1);
        EXPECT_GT((*b)["lastSeq"].get<std::int64_t>(), (*a)["lastSeq"].get<std::int64_t>());
        EXPECT_EQ(after["hellos"].get<int>(), 1) << after.dump();
    }
}

// A companion that drops every connection while the tracks record: right
// after the first hellos (before the instances may even have heard the
// acknowledgement) and again once audio flows on the redialled connections.
// The instances keep capturing through each drop and, after each redial,
// replay what the dropped connection may have swallowed: every stem arrives
// with no sequence gap and no hole on the timeline, and no replayed copy is
// counted as new audio.
TEST(StreamingEndToEnd, CompanionDroppingEveryConnectionMidTakeLosesNoSample) {
    TempHome home;
    ravelto::companion_sim::CompanionProcess companion(
        {"--port", std::to_string(kBridgePort), "--caps", "stemSeq", "--no-echo"});
    ASSERT_EQ(companion.port(), kBridgePort);
    int hostStatus = -1;
    std::thread host([&] {
        // Without the closing save and restore, whose restore says hello
        // again: every hello here is a connection's first.
        hostStatus = runHost(home.path, "Bass,Keys", 16.0, home.path + "/host.log", "--record --skip-state");
    });
    const auto nextHellos = [&] {
        return companion.waitForLine("HELLO ", 30'000).has_value() &&
               companion.waitForLine("HELLO ", 30'000).has_value();
    };
    bool staged = nextHellos();
    if (staged)
        companion.command("close all");
    staged = staged && nextHellos();
    if (staged) {
        // About half a second of audio on the new connections first.
        const int before = companion.stats()["stemFrames"].get<int>();
        for (int i = 0; i < 600 && companion.stats()["stemFrames"].get<int>() < before + 100; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        companion.command("close all");
    }
    host.join();
    const nlohmann::json stats = companion.stop();
    ASSERT_TRUE(staged) << "the instances did not redial and say hello twice while the host ran";
    ASSERT_EQ(hostStatus, 0);

    // Both drops happened, each to both instances, and both redialled again
    // and streamed on the last connections.
    int closedByCommand = 0;
    for (const auto& line : companion.allLines())
        closedByCommand += line.rfind("CLOSED ", 0) == 0 && line.find("reason=closed-by-command") != std::string::npos;
    EXPECT_EQ(closedByCommand, 4);
    ASSERT_EQ(stats["connections"].get<int>(), 6) << stats.dump();
    for (const auto& conn : stats["conns"]) {
        if (conn["id"].get<int>() > 4) {
            EXPECT_GT(conn["stemFrames"].get<int>(), 0) << conn.dump();
        }
    }

    ASSERT_EQ(stats["stems"].size(), 2u);
    for (const auto& stem : stats["stems"]) {
        SCOPED_TRACE(stem.dump());
        EXPECT_EQ(stem["recording"], stem["frames"]);  // every frame of the take, the drops inside it
        EXPECT_EQ(stem["gaps"].get<int>(), 0);
        EXPECT_EQ(stem["late"].get<int>(), 0);
        EXPECT_EQ(stem["positionJumps"].get<int>(), 0);
        EXPECT_GT(stem["replayed"].get<int>(), 0);
        EXPECT_EQ(stem["discarded"], stem["duplicates"]);
        // Every sample from the first position to the last, once.
        const std::int64_t first = stem["firstPosition"].get<std::int64_t>();
        ASSERT_GE(first, 0);
        EXPECT_EQ(stem["samples"].get<std::int64_t>(), stem["endPosition"].get<std::int64_t>() - first);
    }
}

// A DAW that unloads the plug-in's library after destroying the last
// instance, again and again in one process: each time, the instances stream,
// and after the unload none of the plug-in's threads is left running code
// that is gone (the host checks that the module is unmapped and that the
// thread count is back to where it was, and fails otherwise).
TEST(StreamingEndToEnd, LibraryLoadedAndUnloadedInALoopLeavesNoThreadBehind) {
    TempHome home;
    ravelto::companion_sim::CompanionProcess companion(
        {"--port", std::to_string(kBridgePort), "--caps", "stemSeq", "--no-echo"});
    // The plug-in keeps a few objects for the life of the process; once its
    // library is unmapped a leak checker would report them, so leak checking
    // is off for this host (everything else of AddressSanitizer stays on).
    const std::string log = home.path + "/host.log";
    ASSERT_EQ(runHost(home.path, "Bass,Keys", 5.0, log, "--cycles 3", "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"),
              0);
    const nlohmann::json stats = companion.stop();

    std::ifstream in(log);
    int unloaded = 0;
    for (std::string line; std::getline(in, line);)
        unloaded += line.rfind("CYCLE ", 0) == 0 && line.find("unloaded=yes") != std::string::npos;
    EXPECT_EQ(unloaded, 3);
    // Every cycle's instances connected, said hello and streamed (a second
    // hello may follow the host's restore of each instance into itself).
    EXPECT_GE(stats["hellos"].get<int>(), 6);
    EXPECT_LE(stats["hellos"].get<int>(), 12);
    int stems = 0;
    for (const auto& stem : stats["stems"]) {
        ++stems;
        EXPECT_GT(stem["frames"].get<int>(), 50) << stem.dump();
        EXPECT_EQ(stem["gaps"].get<int>(), 0);
    }
    EXPECT_EQ(stems, 6);
}

TEST(StreamingEndToEnd, EveryInstanceAdoptsTheCompanionsSessionCode) {
    TempHome home;
    ravelto::companion_sim::CompanionProcess companion({"--port", std::to_string(kBridgePort), "--session-code",
                                                        "JAM-2026", "--session-file",
                                                        home.path + "/Ravelto/.session-code"});
    // The first dial comes about 2 s after start and the first hello waits up
    // to 2 s more for a saved state; the cloud link opens after it.
    ASSERT_EQ(runHost(home.path, "Bass,Drums", 7.0, home.path + "/host.log"), 0);
    companion.stop();
    int cloudHellos = 0;
    for (const auto& line : companion.allLines())
        if (line.rfind("AUC ", 0) == 0 && line.find("\"plugin-hello\"") != std::string::npos &&
            line.find("\"sessionId\":\"JAM-2026\"") != std::string::npos)
            ++cloudHellos;
    EXPECT_GE(cloudHellos, 2);  // one cloud hello per instance, on the session it adopted
    EXPECT_TRUE(fs::is_directory(home.path + "/Ravelto/sessions/JAM-2026/remote"));
}

TEST(StreamingEndToEnd, HostileCompanionMessagesNeverTakeTheHostDown) {
    TempHome home;
    // Every kind of wrong shape a companion could send after the hello, then
    // bad frame headers and invalid UTF-8, then a proper acknowledgement.
    std::string deep =
        "{\"t\":\"ack\",\"of\":\"hello\",\"caps\":" + std::string(20'000, '[') + std::string(20'000, ']') + "}";
    const std::string script = std::string("wait-hello\n") +
                               "auc {\"t\":5}\n"
                               "auc {\"t\":\"ack\",\"of\":null}\n"
                               "auc {\"t\":\"ack\",\"of\":\"hello\",\"caps\":\"stemSeq\",\"uid\":7}\n"
                               "auc {\"t\":\"ack\",\"of\":\"hello\",\"caps\":[1,null,{},[\"crumbs\"]]}\n"
                               "auc {\"t\":\"cloud\",\"m\":[]}\n"
                               "auc {\"t\":\"crumbs-req\",\"id\":1e999}\n"
                               "auc []\n"
                               "auc \"str\"\n"
                               "auc null\n"
                               "auc {\"t\":\n"
                               "auc " +
                               deep +
                               "\n"
                               "raw 41 55 43 01 0d 00 00 00 7b 22 74 22 3a 22 ff fe 22 7d 20 20 20\n"  // invalid UTF-8
                               "raw 41 55 43 02 05 00 00 00\n"                                         // bad AUC header
                               "raw 41 55 4c 03 08 00 00 00\n"                                         // bad AUL header
                               "sleep 300\n"
                               "auc {\"t\":\"ack\",\"of\":\"hello\",\"caps\":[\"stemSeq\"]}\n";
    const std::string scriptPath = home.path + "/hostile.script";
    std::ofstream(scriptPath) << script;
    ravelto::companion_sim::CompanionProcess companion(
        {"--port", std::to_string(kBridgePort), "--no-echo", "--script", scriptPath});
    ASSERT_EQ(runHost(home.path, "Bass", 8.0, home.path + "/host.log"), 0);
    const nlohmann::json stats = companion.stop();
    ASSERT_EQ(stats["conns"].size(), 1u);
    const auto& conn = stats["conns"][0];
    // Still alive and talking after the script ran.
    EXPECT_GE(conn["heartbeats"].get<int>(), 2);
    EXPECT_TRUE(conn["alive"].get<bool>());
    bool scriptDone = false;
    for (const auto& line : companion.allLines())
        scriptDone = scriptDone || line.rfind("SCRIPT-DONE", 0) == 0;
    EXPECT_TRUE(scriptDone);
}

}  // namespace
