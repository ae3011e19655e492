// Ardour 7, headless, records two takes with the built VST3 on three tracks
// while companion-sim listens on the bridge port: one take from a parked
// transport, one punched in while rolling. The session runs once; each test
// checks one side of it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "ardour-session/tests/SessionRun.h"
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
        ravelto::companion_sim::CompanionProcess companion(
            {"--port", std::to_string(kBridgePort), "--caps", "stemSeq"});
        ASSERT_EQ(companion.port(), kBridgePort);
        std::string tracks;
        for (const std::string& t : kTracks)
            tracks += (tracks.empty() ? "" : ",") + t;
        outcome->run = runArdourSession(RAVELTO_ARDOUR_RUNNER, RAVELTO_VST3_BUNDLE, RAVELTO_ARDOUR_CACHE, home,
                                        outcome->folder + "/work", tracks, 4);
        outcome->stats = companion.stop();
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

// An integer of a STATS object, `absent` when it is missing or not one.
std::int64_t integerOf(const nlohmann::json& object, const char* key, std::int64_t absent) {
    if (!object.is_object())
        return absent;
    const auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? it->get<std::int64_t>() : absent;
}

// The take edges, as companion-sim booked them: every edge well-formed and
// naming its take, exactly two takes, each sent by one instance only,
// started and stopped under the same id (the stop three times, none before
// the start), its stated start within one block of where Ardour put the
// region (plus the tolerance the plug-in states for a punch while rolling).
TEST_F(ArdourSession, ReportsTwoTakesAnchoredAtTheRegions) {
#if !RAVELTO_CHECK_ARDOUR_TAKES
    GTEST_SKIP() << "take edges are checked with -DRAVELTO_CHECK_ARDOUR_TAKES=ON (needs the plug-in's take edges)";
#endif
    const nlohmann::json& stats = outcome->stats;
    ASSERT_TRUE(stats.is_object());
    EXPECT_EQ(integerOf(stats, "recWithoutTakeId", -1), 0) << "take edges without a take id";
    EXPECT_EQ(integerOf(stats, "recProblems", -1), 0) << "malformed take edges (REC-PROBLEM lines)";
    const auto takes = stats.find("takes");
    ASSERT_TRUE(takes != stats.end() && takes->is_array());
    ASSERT_EQ(takes->size(), 2u) << takes->dump();
    const std::vector<Region> regions = outcome->regionsOf(kTracks[0]);
    ASSERT_EQ(regions.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const nlohmann::json& take = (*takes)[i];
        ASSERT_TRUE(take.is_object());
        const std::string takeId = take.value("takeId", std::string());
        SCOPED_TRACE("take " + takeId);
        EXPECT_EQ(take.value("conns", nlohmann::json::array()).size(), 1u)
            << "more than one instance sent edges for this take";
        EXPECT_TRUE(take.value("started", false));
        EXPECT_EQ(integerOf(take, "stops", -1), 3);
        EXPECT_EQ(integerOf(take, "stopsBeforeStart", -1), 0);
        if (take.value("anchorPending", false)) {
            EXPECT_GE(integerOf(take, "anchorRevisions", 0), 1);
        }
        const nlohmann::json punch = take.value("punch", nlohmann::json::object());
        const std::int64_t anchor = integerOf(take.value("anchor", nlohmann::json::object()), "timeInSamples", -1);
        const std::int64_t punchSamples = integerOf(punch, "punchSamples", -1);
        const std::int64_t tolerance = std::max<std::int64_t>(0, integerOf(punch, "punchToleranceFrames", 0));
        std::cout << "  take " << takeId << " anchor " << anchor << " punch " << punchSamples << " tolerance "
                  << tolerance << " region " << regions[i].position << "\n";
        EXPECT_GE(punchSamples, 0) << "the start edge measured no punch position";
        // The punch position, where measured, places the take: the
        // transport reading comes a few ticks after the start.
        const std::int64_t start = punchSamples >= 0 ? punchSamples : anchor;
        EXPECT_LE(std::llabs(start - regions[i].position), kBlock + tolerance);
    }
}

}  // namespace
