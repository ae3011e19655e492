// Ardour 7, headless, records two takes with the built VST3 on three tracks
// while companion-sim listens on the bridge port: one take from a parked
// transport, one punched in while rolling. The session runs once; each test
// checks one side of it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "ardour-session/tests/SessionRun.h"
#include "ardour-session/tests/TakeEdges.h"
#include "companion-sim/testing/CompanionProcess.h"

namespace fs = std::filesystem;
using namespace ravelto::ardour_session;

namespace {

constexpr int kBridgePort = 9876;     // the plug-in's default; the test holds it exclusively
constexpr std::int64_t kBlock = 512;  // the session's buffer size
const std::vector<std::string> kTracks{"Bass", "Drums", "Keys"};

struct Outcome {
    std::string folder;
    SessionRun run;
    nlohmann::json stats;
    std::vector<std::string> companionLines;

    ~Outcome() {
        if (!folder.empty() && std::getenv("RV_KEEP_ARDOUR_RUN") == nullptr)
            fs::remove_all(folder);
    }

    std::vector<Region> regionsOf(const std::string& track) const {
        std::vector<Region> out;
        for (const Region& r : run.regions)
            if (r.track == track)
                out.push_back(r);
        return out;
    }
    const nlohmann::json* stemOf(const std::string& track) const {
        for (const auto& stem : stats["stems"])
            if (stem["id"].get<std::string>().rfind(track + "#", 0) == 0)
                return &stem;
        return nullptr;
    }
};

class ArdourSession : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        outcome = std::make_unique<Outcome>();
        char folder[] = "/tmp/rv-ardour-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        outcome->folder = folder;
        const std::string home = outcome->folder + "/home";
        fs::create_directories(home + "/Ravelto");
        // Echo on: the record edges are read from the control messages.
        companion_sim::CompanionProcess companion({"--port", std::to_string(kBridgePort), "--caps", "stemSeq"});
        ASSERT_EQ(companion.port(), kBridgePort);
        std::string tracks;
        for (const std::string& t : kTracks)
            tracks += (tracks.empty() ? "" : ",") + t;
        outcome->run = runArdourSession(RAVELTO_ARDOUR_RUNNER, RAVELTO_VST3_BUNDLE, RAVELTO_ARDOUR_CACHE, home,
                                        outcome->folder + "/work", tracks, 4);
        outcome->stats = companion.stop();
        outcome->companionLines = companion.allLines();
        for (const std::string& line : outcome->run.lines)
            std::cout << "  | " << line << "\n";
        if (outcome->run.status != 0)
            std::cout << "  Ardour's log: " << outcome->folder << "/work/ardour.log (RV_KEEP_ARDOUR_RUN=1 keeps it)\n";
    }
    static void TearDownTestSuite() { outcome.reset(); }

    static inline std::unique_ptr<Outcome> outcome;
};

TEST_F(ArdourSession, RecordsTwoPassesOnEveryTrack) {
    ASSERT_EQ(outcome->run.status, 0);
    std::vector<Region> first = outcome->regionsOf(kTracks[0]);
    ASSERT_EQ(first.size(), 2u);
    for (const std::string& track : kTracks) {
        SCOPED_TRACE(track);
        const std::vector<Region> regions = outcome->regionsOf(track);
        ASSERT_EQ(regions.size(), 2u);
        for (std::size_t pass = 0; pass < 2; ++pass) {
            EXPECT_EQ(regions[pass].position, first[pass].position);  // one take, every track
            EXPECT_GT(regions[pass].length, 48'000);
        }
    }
}

TEST_F(ArdourSession, EveryTrackStreamsItsStemGapFree) {
    const nlohmann::json& stats = outcome->stats;
    EXPECT_EQ(stats["badHellos"].get<int>(), 0);
    EXPECT_EQ(stats["badHeartbeats"].get<int>(), 0);
    EXPECT_EQ(stats["badJson"].get<int>(), 0);
    for (const auto& conn : stats["conns"]) {
        EXPECT_EQ(conn["format"], "vst3");
        EXPECT_EQ(conn["role"], "send");
    }
    for (const std::string& track : kTracks) {
        SCOPED_TRACE(track);
        const nlohmann::json* stem = outcome->stemOf(track);
        ASSERT_NE(stem, nullptr) << "no stem named after the track: Ardour gave the plug-in no track name";
        EXPECT_GT((*stem)["frames"].get<int>(), 500);
        EXPECT_EQ((*stem)["gaps"].get<int>(), 0);
        EXPECT_EQ((*stem)["duplicates"].get<int>(), 0);
        EXPECT_EQ((*stem)["sampleRate"].get<int>(), 48000);
    }
}

// The playhead's recording flag, as the plug-in saw it from Ardour, marks
// exactly the stretch of timeline that Ardour wrote as the region.
TEST_F(ArdourSession, RecordingFlaggedFramesCoverEachRegion) {
    for (const std::string& track : kTracks) {
        SCOPED_TRACE(track);
        const nlohmann::json* stem = outcome->stemOf(track);
        ASSERT_NE(stem, nullptr);
        const std::vector<Region> regions = outcome->regionsOf(track);
        const nlohmann::json& runs = (*stem)["recRuns"];
        ASSERT_EQ(runs.size(), regions.size()) << runs.dump();
        for (std::size_t i = 0; i < regions.size(); ++i) {
            SCOPED_TRACE("pass " + std::to_string(regions[i].pass));
            const std::int64_t start = runs[i][0].get<std::int64_t>();
            const std::int64_t end = runs[i][1].get<std::int64_t>();
            std::cout << "  " << track << " pass " << regions[i].pass << ": region [" << regions[i].position << ", "
                      << regions[i].position + regions[i].length << ") flagged [" << start << ", " << end << ")\n";
            EXPECT_EQ(start, regions[i].position);
            EXPECT_EQ(end, regions[i].position + regions[i].length);
        }
    }
}

// The take edges: exactly two takes, each sent by one instance only, started
// and stopped under the same id (the stop three times), its stated start
// within one block of where Ardour put the region (plus the tolerance the
// plug-in states for a punch while rolling).
TEST_F(ArdourSession, ReportsTwoTakesAnchoredAtTheRegions) {
#if !RAVELTO_CHECK_ARDOUR_TAKES
    GTEST_SKIP() << "take edges are checked with -DRAVELTO_CHECK_ARDOUR_TAKES=ON (needs the plug-in's take edges)";
#endif
    const TakeLog log = readTakeEdges(outcome->companionLines);
    EXPECT_TRUE(log.problems.empty()) << log.problems.front();
    ASSERT_EQ(log.takes.size(), 2u);
    const std::vector<Region> regions = outcome->regionsOf(kTracks[0]);
    ASSERT_EQ(regions.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const TakeRecord& take = log.takes[i];
        SCOPED_TRACE("take " + take.takeId);
        EXPECT_TRUE(take.problems.empty()) << take.problems.front();
        EXPECT_EQ(take.connections.size(), 1u) << "more than one instance sent edges for this take";
        EXPECT_GE(take.starts, 1);
        EXPECT_EQ(take.stops, 3);
        if (take.startPending) {
            EXPECT_GE(take.anchorRevisions, 1);
        }
        std::cout << "  take " << take.takeId << " anchor " << take.anchor() << " punch " << take.punchSamples
                  << " tolerance " << take.punchTolerance << " region " << regions[i].position << "\n";
        EXPECT_GE(take.punchSamples, 0) << "the start edge measured no punch position";
        EXPECT_LE(std::llabs(take.timelineStart() - regions[i].position), kBlock + take.punchTolerance);
    }
}

}  // namespace
