// Ardour 7, headless, records takes with the built VST3 on three tracks
// while companion-sim listens on the bridge port. Three sessions, each run
// once, on first use, and read by every test that needs it:
//   - the musician's passes at 48 kHz with 512-frame blocks and at 44.1 kHz
//     with 128-frame blocks: a start from a parked transport, a redo over
//     the same bars, a punch-in while rolling and loop recording;
//   - the owner going away (48 kHz, 512): the plug-in that speaks for the
//     take removed from its track mid-take, then a pass by the others; the
//     owner's plug-in deactivated mid-take and left off, then a pass by the
//     others.
// A fourth, one parked pass, runs only against the installed package.
// The checks every session must pass (regions, stems, flagged frames, one
// take per pass) are one suite over the three; each case has its own test.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ardour-session/tests/OwnerHandoff.h"
#include "ardour-session/tests/SessionRun.h"
#include "companion-sim/testing/CompanionProcess.h"

namespace fs = std::filesystem;
using namespace ravelto::ardour_session;
using nlohmann::json;

namespace {

constexpr int kBridgePort = 9876;  // the plug-in's default; the test holds it exclusively
const std::vector<std::string> kTracks{"Bass", "Drums", "Keys"};

struct SessionPlan {
    const char* name;
    int rate;
    int block;
    const char* passes;  // the runner's --passes
    int passSeconds;
    bool installed;  // the installed VST3, found in Ardour's default folders
};

// A redo goes over the bars of the pass before it: pass 1 from 1 s to
// about 4 s, then from 2 s again.
const SessionPlan kMusician48k{"Musician48k512", 48000, 512, "parked,redo,punch,loop", 3, false};
const SessionPlan kMusician44k{"Musician44k128", 44100, 128, "parked,redo,punch,loop", 3, false};
// The instance that owns the second take is one of the two still on their
// tracks after the first; the last pass is recorded by the one left.
const SessionPlan kOwnerGoesAway{"OwnerGoesAway", 48000, 512, "remove-owner,parked,deactivate-owner,parked", 4, false};

// gtest names the session in a failure by this, not by its bytes.
void PrintTo(const SessionPlan& plan, std::ostream* out) { *out << plan.name; }

bool isOwnerPass(const std::string& kind) { return kind == "remove-owner" || kind == "deactivate-owner"; }

// An integer of a STATS object, `absent` when it is missing or not one.
std::int64_t integerOf(const json& object, const char* key, std::int64_t absent) {
    if (!object.is_object())
        return absent;
    const auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? it->get<std::int64_t>() : absent;
}

const json& memberOf(const json& object, const char* key) {
    static const json none;
    if (!object.is_object())
        return none;
    const auto it = object.find(key);
    return it != object.end() ? *it : none;
}

std::vector<int> intsOf(const json& array) {
    std::vector<int> out;
    if (array.is_array())
        for (const json& v : array)
            if (v.is_number_integer())
                out.push_back(v.get<int>());
    return out;
}

std::string textOf(const json& object, const char* key) {
    const json& v = memberOf(object, key);
    return v.is_string() ? v.get<std::string>() : std::string();
}

// One record pass as Ardour made it, and the take the plug-in reported
// for it.
struct Pass {
    int number = 0;
    std::string kind;
    std::map<std::string, std::vector<Region>> regions;  // by track, in lap order
    std::int64_t start = -1;                             // the earliest region's position
    std::int64_t end = -1;                               // the latest region's end
    const json* take = nullptr;

    std::string name() const { return "pass " + std::to_string(number) + " (" + kind + ")"; }
};

struct Outcome {
    SessionPlan plan{};
    std::string folder;
    SessionRun run;
    json stats;
    std::map<int, NamedOwner> namedOwners;  // pass -> the owner the test named to the session
    std::vector<Pass> passes;
    std::vector<const json*> strayTakes;  // takes that belong to no pass

    ~Outcome() {
        if (!folder.empty() && std::getenv("RV_KEEP_ARDOUR_RUN") == nullptr)
            fs::remove_all(folder);
    }

    const json& takes() const { return memberOf(stats, "takes"); }
    const json* stemOf(const std::string& track) const {
        const json& stems = memberOf(stats, "stems");
        if (stems.is_array())
            for (const json& stem : stems)
                if (textOf(stem, "id").rfind(track + "#", 0) == 0)
                    return &stem;
        return nullptr;
    }
    std::string trackOfConn(int conn) const {
        const json& conns = memberOf(stats, "conns");
        if (conns.is_array())
            for (const json& c : conns)
                if (integerOf(c, "id", -1) == conn)
                    return textOf(c, "trackName");
        return "?";
    }
    const Pass* passOfKind(const std::string& kind) const {
        for (const Pass& pass : passes)
            if (pass.kind == kind)
                return &pass;
        return nullptr;
    }
    const Pass* passAfter(const Pass& pass) const {
        for (const Pass& p : passes)
            if (p.number == pass.number + 1)
                return &p;
        return nullptr;
    }
    const OwnerAct* ownerActOf(int pass) const {
        for (const OwnerAct& act : run.ownerActs)
            if (act.pass == pass)
                return &act;
        return nullptr;
    }
    // The pass on which the plug-in of `track` went away, 0 if it stayed.
    int passGoneOn(const std::string& track) const {
        for (const OwnerAct& act : run.ownerActs)
            if (act.track == track)
                return act.pass;
        return 0;
    }
};

std::int64_t anchorOf(const json& take) {
    const std::int64_t anchor = integerOf(memberOf(take, "anchor"), "timeInSamples", -1);
    return anchor >= 0 ? anchor : integerOf(memberOf(take, "punch"), "punchSamples", -1);
}

// Groups the regions by pass and gives each pass the take the plug-in
// reported for it: takes come in the order they started, and a pass's take
// is the next one whose anchor (the transport just after the start) lies
// in the pass. Takes that fit no pass are strays.
void sortOut(Outcome& o) {
    for (const auto& [number, kind] : o.run.kinds) {
        Pass pass;
        pass.number = number;
        pass.kind = kind;
        for (const Region& r : o.run.regions) {
            if (r.pass != number)
                continue;
            pass.regions[r.track].push_back(r);
            pass.start = pass.start < 0 ? r.position : std::min(pass.start, r.position);
            pass.end = std::max(pass.end, r.position + r.length);
        }
        o.passes.push_back(pass);
    }
    const json& takes = o.takes();
    if (!takes.is_array())
        return;
    std::size_t next = 0;
    for (Pass& pass : o.passes) {
        while (next < takes.size() && anchorOf(takes[next]) < pass.start - o.plan.block)
            o.strayTakes.push_back(&takes[next++]);
        if (next < takes.size() && pass.start >= 0 && anchorOf(takes[next]) <= pass.end)
            pass.take = &takes[next++];
    }
    while (next < takes.size())
        o.strayTakes.push_back(&takes[next++]);
}

std::string describeTake(const Outcome& o, const json& take) {
    std::ostringstream out;
    const json& punch = memberOf(take, "punch");
    out << "take " << textOf(take, "takeId") << " owners";
    for (const int conn : intsOf(memberOf(take, "ownerConns")))
        out << " " << conn << ":" << o.trackOfConn(conn);
    out << " edges from";
    for (const int conn : intsOf(memberOf(take, "conns")))
        out << " " << conn;
    out << "; stops " << integerOf(take, "stops", -1) << " heartbeats " << integerOf(take, "heartbeats", -1)
        << " after the stop " << integerOf(take, "heartbeatsAfterStop", 0) << "; punch "
        << integerOf(punch, "punchSamples", -1) << " (" << textOf(punch, "punchSource") << ", tolerance "
        << integerOf(punch, "punchToleranceFrames", -1) << ") anchor " << anchorOf(take);
    return out.str();
}

// What the session did and what the plug-in said of it, pass by pass, so a
// run can be compared with another without reading the logs.
void report(const Outcome& o) {
    std::cout << "  == " << o.plan.name << " (" << o.plan.rate << " Hz, " << o.plan.block << " frames)\n";
    for (const std::string& line : o.run.lines)
        std::cout << "  | " << line << "\n";
    if (o.run.status != 0)
        std::cout << "  Ardour's log: " << o.folder << "/work/ardour.log (RV_KEEP_ARDOUR_RUN=1 keeps it)\n";
    for (const auto& [pass, owner] : o.namedOwners)
        std::cout << "  pass " << pass << ": the owner named to the session: conn " << owner.conn << " on "
                  << owner.track << " (take " << owner.takeId << ")\n";
    for (const Pass& pass : o.passes) {
        std::cout << "  " << pass.name() << ": Ardour's regions from " << pass.start << " to " << pass.end;
        if (pass.take == nullptr) {
            std::cout << "; no take reported\n";
            continue;
        }
        const std::int64_t punch = integerOf(memberOf(*pass.take, "punch"), "punchSamples", -1);
        std::cout << "; " << describeTake(o, *pass.take) << "; punch - region = " << punch - pass.start << "\n";
    }
    for (const json* take : o.strayTakes)
        std::cout << "  a take in no pass: " << describeTake(o, *take) << "\n";
}

std::unique_ptr<Outcome> runSession(const SessionPlan& plan) {
    auto o = std::make_unique<Outcome>();
    o->plan = plan;
    char folder[] = "/tmp/rv-ardour-XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        return o;
    o->folder = folder;
    const std::string home = o->folder + "/home";
    const std::string handoffDir = o->folder + "/handoff";
    fs::create_directories(home + "/Ravelto");
    fs::create_directories(handoffDir);
    ravelto::companion_sim::CompanionProcess companion({"--port", std::to_string(kBridgePort), "--caps", "stemSeq"});
    if (companion.port() != kBridgePort) {
        std::cout << "  companion-sim did not listen on " << kBridgePort << "\n";
        return o;
    }
    RunnerArgs args;
    args.runner = RAVELTO_ARDOUR_RUNNER;
    // The installed plug-in gets a cache of its own: the build's knows the
    // build's bundle.
    args.bundle = plan.installed ? "" : RAVELTO_VST3_BUNDLE;
    args.cache = plan.installed ? o->folder + "/cache" : RAVELTO_ARDOUR_CACHE;
    args.home = home;
    args.work = o->folder + "/work";
    for (const std::string& t : kTracks)
        args.tracks += (args.tracks.empty() ? "" : ",") + t;
    args.passes = plan.passes;
    args.passSeconds = plan.passSeconds;
    args.rate = plan.rate;
    args.block = plan.block;
    args.handoff = handoffDir;
    OwnerHandoff handoff(handoffDir, [&companion] { return companion.stats(5'000); });
    o->run = runArdourSession(args, [&handoff] { handoff.poll(); });
    o->namedOwners = handoff.named();
    o->stats = companion.stop();
    sortOut(*o);
    report(*o);
    return o;
}

// The sessions, each run on first use and removed after the last test.
class Sessions : public ::testing::Environment {
public:
    static const Outcome& of(const SessionPlan& plan) {
        auto& slot = outcomes_[plan.name];
        if (!slot)
            slot = runSession(plan);
        return *slot;
    }
    void TearDown() override { outcomes_.clear(); }

private:
    static inline std::map<std::string, std::unique_ptr<Outcome>> outcomes_;
};
[[maybe_unused]] ::testing::Environment* const kSessions = ::testing::AddGlobalTestEnvironment(new Sessions);

std::string planName(const ::testing::TestParamInfo<SessionPlan>& info) { return info.param.name; }

#define SKIP_WITHOUT_TAKE_CHECKS()                                                                              \
    do {                                                                                                        \
        if (!RAVELTO_CHECK_ARDOUR_TAKES)                                                                        \
            GTEST_SKIP() << "take edges are checked with -DRAVELTO_CHECK_ARDOUR_TAKES=ON (needs the plug-in's " \
                            "take edges)";                                                                      \
    } while (false)

// ---------------------------------------------------------------------------
// What every session must show.

class EverySession : public ::testing::TestWithParam<SessionPlan> {};

TEST_P(EverySession, RecordsEveryPassOnEveryTrack) {
    const Outcome& o = Sessions::of(GetParam());
    ASSERT_EQ(o.run.status, 0);
    const std::string planned = GetParam().passes;
    ASSERT_EQ(o.passes.size(), std::size_t(std::count(planned.begin(), planned.end(), ',') + 1));
    for (const Pass& pass : o.passes) {
        SCOPED_TRACE(pass.name());
        ASSERT_EQ(pass.regions.size(), kTracks.size()) << "a track recorded nothing";
        ASSERT_EQ(pass.regions.count(kTracks[0]), 1u);
        const std::vector<Region>& first = pass.regions.at(kTracks[0]);
        std::int64_t recorded = 0;
        for (const Region& r : first)
            recorded += r.length;
        EXPECT_GT(recorded, GetParam().rate) << "less than a second recorded";
        for (const std::string& track : kTracks) {
            SCOPED_TRACE(track);
            ASSERT_EQ(pass.regions.count(track), 1u);
            const std::vector<Region>& regions = pass.regions.at(track);
            ASSERT_EQ(regions.size(), first.size());
            for (std::size_t i = 0; i < regions.size(); ++i) {
                // One take, every track, ending together. Armed while
                // rolling, Ardour starts some tracks a block before the
                // others; from a locate, all at once.
                EXPECT_EQ(regions[i].position + regions[i].length, first[i].position + first[i].length);
                if (pass.kind == "punch")
                    EXPECT_LE(regions[i].position - pass.start, GetParam().block);
                else
                    EXPECT_EQ(regions[i].position, first[i].position);
            }
        }
    }
}

TEST_P(EverySession, EveryTrackStreamsItsStemGapFree) {
    const Outcome& o = Sessions::of(GetParam());
    const json& stats = o.stats;
    ASSERT_TRUE(stats.is_object());
    EXPECT_EQ(integerOf(stats, "badHellos", -1), 0);
    EXPECT_EQ(integerOf(stats, "badHeartbeats", -1), 0);
    EXPECT_EQ(integerOf(stats, "badJson", -1), 0);
    for (const json& conn : memberOf(stats, "conns")) {
        EXPECT_EQ(textOf(conn, "format"), "vst3");
        EXPECT_EQ(textOf(conn, "role"), "send");
    }
    for (const std::string& track : kTracks) {
        SCOPED_TRACE(track);
        const json* stem = o.stemOf(track);
        ASSERT_NE(stem, nullptr) << "no stem named after the track: Ardour gave the plug-in no track name";
        // A plug-in taken away mid-session streamed for a few seconds only.
        EXPECT_GE(integerOf(*stem, "samples", -1), GetParam().rate);
        EXPECT_EQ(integerOf(*stem, "gaps", -1), 0);
        EXPECT_EQ(integerOf(*stem, "duplicates", -1), 0);
        EXPECT_EQ(integerOf(*stem, "sampleRate", -1), GetParam().rate);
    }
}

// The playhead's recording flag, as the plug-in saw it from Ardour, marks
// exactly the stretches of timeline that Ardour wrote as regions: one per
// region, a lap of a loop its own, a redo's over the earlier one. A plug-in
// taken away mid-take flagged its pass from the region's start to where it
// went, and nothing after.
TEST_P(EverySession, RecordingFlaggedFramesCoverEachRegion) {
    const Outcome& o = Sessions::of(GetParam());
    for (const std::string& track : kTracks) {
        SCOPED_TRACE(track);
        const json* stem = o.stemOf(track);
        ASSERT_NE(stem, nullptr);
        const json& runs = memberOf(*stem, "recRuns");
        ASSERT_TRUE(runs.is_array());
        const int gone = o.passGoneOn(track);
        std::size_t next = 0;
        for (const Pass& pass : o.passes) {
            SCOPED_TRACE(pass.name());
            if (gone != 0 && pass.number > gone)
                continue;
            const auto regions = pass.regions.find(track);
            ASSERT_NE(regions, pass.regions.end()) << "the track recorded nothing";
            for (const Region& region : regions->second) {
                ASSERT_LT(next, runs.size())
                    << "no flagged frames for the region at " << region.position << " " << runs.dump();
                const json& run = runs[next++];
                ASSERT_TRUE(run.is_array() && run.size() == 2 && run[0].is_number_integer() &&
                            run[1].is_number_integer());
                const std::int64_t start = run[0].get<std::int64_t>(), end = run[1].get<std::int64_t>();
                const std::int64_t regionEnd = region.position + region.length;
                std::cout << "  " << o.plan.name << " " << track << " " << pass.name() << ": region ["
                          << region.position << ", " << regionEnd << ") flagged [" << start << ", " << end << ")\n";
                EXPECT_EQ(start, region.position);
                if (gone == pass.number) {
                    EXPECT_GT(end, start);
                    EXPECT_LT(end, regionEnd) << "the plug-in taken away mid-take was called to the end";
                } else {
                    EXPECT_EQ(end, regionEnd);
                }
            }
        }
        EXPECT_EQ(next, runs.size()) << "flagged frames outside Ardour's regions: " << runs.dump();
    }
}

// Exactly the takes the musician made: one per pass, each started, stopped
// (the stop and its two re-sends) under its own id, nothing said for it
// after its stop, and every edge well-formed and naming its take.
TEST_P(EverySession, ReportsOneTakePerPass) {
    SKIP_WITHOUT_TAKE_CHECKS();
    const Outcome& o = Sessions::of(GetParam());
    const json& stats = o.stats;
    ASSERT_TRUE(stats.is_object());
    EXPECT_EQ(integerOf(stats, "recWithoutTakeId", -1), 0) << "take edges without a take id";
    EXPECT_EQ(integerOf(stats, "recProblems", -1), 0) << "malformed take edges (REC-PROBLEM lines)";
    ASSERT_TRUE(o.takes().is_array());
    EXPECT_EQ(o.takes().size(), o.passes.size()) << o.takes().dump();
    EXPECT_TRUE(o.strayTakes.empty()) << o.strayTakes.size() << " takes fit no pass";
    std::set<std::string> ids;
    for (const Pass& pass : o.passes) {
        SCOPED_TRACE(pass.name());
        if (pass.take == nullptr) {
            ADD_FAILURE() << "no take reported for the pass";
            continue;
        }
        const json& take = *pass.take;
        SCOPED_TRACE(describeTake(o, take));
        EXPECT_TRUE(ids.insert(textOf(take, "takeId")).second) << "a take id used twice";
        EXPECT_TRUE(memberOf(take, "started") == true);
        EXPECT_EQ(integerOf(take, "stops", -1), 3);
        EXPECT_EQ(integerOf(take, "stopsBeforeStart", -1), 0);
        EXPECT_EQ(integerOf(take, "heartbeatsAfterStop", 0), 0);
        if (!isOwnerPass(pass.kind)) {
            EXPECT_EQ(intsOf(memberOf(take, "conns")).size(), 1u) << "more than one instance sent edges";
            EXPECT_EQ(intsOf(memberOf(take, "ownerConns")).size(), 1u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ardour, EverySession, ::testing::Values(kMusician48k, kMusician44k, kOwnerGoesAway), planName);

// ---------------------------------------------------------------------------
// The musician's cases. Where the host reports recording with a position,
// the take's punch position is the first sample Ardour recorded: the
// earliest region of its pass, to the sample.

void expectPunchAtRegion(const Pass& pass) {
    ASSERT_NE(pass.take, nullptr) << "no take reported for " << pass.name();
    const json& punch = memberOf(*pass.take, "punch");
    EXPECT_EQ(integerOf(punch, "punchSamples", -1), pass.start)
        << pass.name() << ": punch source " << textOf(punch, "punchSource") << ", tolerance "
        << integerOf(punch, "punchToleranceFrames", -1);
}

class MusicianCase : public ::testing::TestWithParam<SessionPlan> {
protected:
    void SetUp() override { SKIP_WITHOUT_TAKE_CHECKS(); }
    const Outcome& outcome() { return Sessions::of(GetParam()); }
};

TEST_P(MusicianCase, ParkedStartTakeBeginsAtItsRegion) {
    const Pass* parked = outcome().passOfKind("parked");
    ASSERT_NE(parked, nullptr);
    expectPunchAtRegion(*parked);
}

TEST_P(MusicianCase, RedoOverTheSameBarsIsANewTakeAtItsRegion) {
    const Outcome& o = outcome();
    const Pass* found = o.passOfKind("redo");
    ASSERT_NE(found, nullptr);
    const Pass& redo = *found;
    const Pass* before = nullptr;
    for (const Pass& p : o.passes)
        if (p.number == redo.number - 1)
            before = &p;
    ASSERT_NE(before, nullptr);
    ASSERT_GT(redo.start, before->start);
    ASSERT_LT(redo.start, before->end) << "the redo does not go over the bars before it";
    ASSERT_NE(redo.take, nullptr);
    ASSERT_NE(before->take, nullptr);
    EXPECT_NE(textOf(*redo.take, "takeId"), textOf(*before->take, "takeId"));
    expectPunchAtRegion(redo);
}

TEST_P(MusicianCase, PunchInWhileRollingTakeBeginsAtItsRegion) {
    const Pass* punch = outcome().passOfKind("punch");
    ASSERT_NE(punch, nullptr);
    expectPunchAtRegion(*punch);
}

// Several laps, one take: Ardour leaves a region per lap, all at the loop's
// start; the plug-in reports one take, from the first lap's start.
TEST_P(MusicianCase, LoopRecordingIsOneTakeOverItsLaps) {
    const Outcome& o = outcome();
    const Pass* found = o.passOfKind("loop");
    ASSERT_NE(found, nullptr);
    const Pass& loop = *found;
    const auto laps = loop.regions.find(kTracks[0]);
    ASSERT_NE(laps, loop.regions.end());
    ASSERT_GE(laps->second.size(), 2u) << "fewer than two laps recorded";
    for (const Region& lap : laps->second)
        EXPECT_EQ(lap.position, loop.start);
    for (const json* take : o.strayTakes) {
        const std::int64_t anchor = anchorOf(*take);
        EXPECT_FALSE(anchor >= loop.start && anchor < loop.end) << "a second take in the loop: " << take->dump();
    }
    expectPunchAtRegion(loop);
}

INSTANTIATE_TEST_SUITE_P(Ardour, MusicianCase, ::testing::Values(kMusician48k, kMusician44k), planName);

// ---------------------------------------------------------------------------
// The owner going away mid-take. The take carries on under its id, spoken
// for by an instance still recording, which stops it; the next pass is a
// new take that the instance taken away has no part in.

void expectOwnerHandsOn(const std::string& kind, const std::string& action) {
    SKIP_WITHOUT_TAKE_CHECKS();
    const Outcome& o = Sessions::of(kOwnerGoesAway);
    const Pass* pass = o.passOfKind(kind);
    ASSERT_NE(pass, nullptr) << "the session recorded no " << kind << " pass";
    const auto named = o.namedOwners.find(pass->number);
    ASSERT_NE(named, o.namedOwners.end())
        << "no owner was named to the session: companion-sim showed no open take spoken for by an instance";
    const OwnerAct* act = o.ownerActOf(pass->number);
    ASSERT_NE(act, nullptr) << "the session took no plug-in away (see its OWNER lines)";
    EXPECT_EQ(act->action, action);
    EXPECT_EQ(act->track, named->second.track);
    const int gone = named->second.conn;

    ASSERT_NE(pass->take, nullptr) << "no take reported for " << pass->name();
    const json& take = *pass->take;
    SCOPED_TRACE(describeTake(o, take));
    EXPECT_EQ(textOf(take, "takeId"), named->second.takeId) << "the take went on under another id";
    const std::vector<int> owners = intsOf(memberOf(take, "ownerConns"));
    const std::vector<int> senders = intsOf(memberOf(take, "conns"));
    EXPECT_NE(std::find(owners.begin(), owners.end(), gone), owners.end());
    std::set<int> successors;
    for (const int conn : senders)
        if (conn != gone)
            successors.insert(conn);
    EXPECT_EQ(successors.size(), 1u) << "the take should be handed to exactly one instance still recording";
    for (const int conn : owners)
        EXPECT_TRUE(conn == gone || successors.count(conn) != 0);
    for (const int conn : successors)
        EXPECT_NE(o.trackOfConn(conn), act->track);
    EXPECT_EQ(integerOf(take, "stops", -1), 3);
    EXPECT_EQ(integerOf(take, "heartbeatsAfterStop", 0), 0);
    expectPunchAtRegion(*pass);

    const Pass* next = o.passAfter(*pass);
    ASSERT_NE(next, nullptr) << "no pass after the owner went away";
    ASSERT_NE(next->take, nullptr) << "no take reported for " << next->name();
    EXPECT_NE(textOf(*next->take, "takeId"), textOf(take, "takeId"));
    const std::vector<int> nextSenders = intsOf(memberOf(*next->take, "conns"));
    EXPECT_EQ(nextSenders.size(), 1u);
    EXPECT_EQ(std::find(nextSenders.begin(), nextSenders.end(), gone), nextSenders.end())
        << "the instance taken away spoke for the next take";
    expectPunchAtRegion(*next);
}

TEST(OwnerGoesAway, RemovedOwnersTakeIsHandedOnThenANewPass) { expectOwnerHandsOn("remove-owner", "removed"); }

TEST(OwnerGoesAway, DeactivatedOwnersTakeIsHandedOnThenANewPass) {
    expectOwnerHandsOn("deactivate-owner", "deactivated");
}

// Whom the session is told to take away, from STATS: a take left open by
// an owner that is gone, or an owner whose connection closed, is never
// named.
TEST(OwnerOfOpenTake, NamesTheLatestOpenTakesOwnerOnAnOpenConnection) {
    const json conns = json::parse(R"([
        {"id": 1, "open": false, "trackName": "Bass"},
        {"id": 2, "open": true, "trackName": "Drums"},
        {"id": 3, "open": true, "trackName": "Keys"},
        {"id": 4, "open": true, "trackName": 7}])");
    struct Case {
        const char* what;
        const char* takes;
        std::set<std::string> named;
        int conn;  // 0: nobody
    };
    const Case cases[] = {
        {"one open take",
         R"([{"takeId": "a", "started": true, "startMs": 10, "stopMs": -1, "ownerConns": [2]}])",
         {},
         2},
        {"a stopped take",
         R"([{"takeId": "a", "started": true, "startMs": 10, "stopMs": 50, "ownerConns": [2]}])",
         {},
         0},
        {"the later of two open takes",
         R"([{"takeId": "a", "started": true, "startMs": 10, "stopMs": -1, "ownerConns": [2]},
             {"takeId": "b", "started": true, "startMs": 90, "stopMs": -1, "ownerConns": [3]}])",
         {},
         3},
        {"a take named before",
         R"([{"takeId": "a", "started": true, "startMs": 10, "stopMs": -1, "ownerConns": [2]},
             {"takeId": "b", "started": true, "startMs": 90, "stopMs": -1, "ownerConns": [3]}])",
         {"b"},
         2},
        {"an owner whose connection closed, then its successor",
         R"([{"takeId": "a", "started": true, "startMs": 10, "stopMs": -1, "ownerConns": [1, 3]}])",
         {},
         3},
        {"only a closed owner",
         R"([{"takeId": "a", "started": true, "startMs": 10, "stopMs": -1, "ownerConns": [1]}])",
         {},
         0},
        {"a track name that is not a string",
         R"([{"takeId": "a", "started": true, "startMs": 10, "stopMs": -1, "ownerConns": [4]}])",
         {},
         0},
        {"a take id that is not a string",
         R"([{"takeId": 5, "started": true, "startMs": 10, "stopMs": -1, "ownerConns": [2]}])",
         {},
         0},
        {"a take not started", R"([{"takeId": "a", "started": false, "stopMs": -1, "ownerConns": [2]}])", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const json stats = {{"takes", json::parse(c.takes)}, {"conns", conns}};
        const auto owner = ownerOfOpenTake(stats, c.named);
        EXPECT_EQ(owner ? owner->conn : 0, c.conn);
    }
    EXPECT_FALSE(ownerOfOpenTake(json::parse(R"({"takes": 3, "conns": []})"), {}));
    EXPECT_FALSE(ownerOfOpenTake(json(nullptr), {}));
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// The installed package, as a musician's Ardour finds it: no VST3_PATH, the
// VST3 in Ardour's default folders. The package test installs the package
// with dpkg and sets RV_ARDOUR_INSTALLED to where its VST3 must be; anywhere
// else this is skipped.

const SessionPlan kInstalled{"InstalledPackage", 48000, 512, "parked", 3, true};

// What Ardour's scanner cached for the bundle at `bundle`, empty if nothing.
std::string cachedVst3Info(const std::string& cache, const std::string& bundle) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(cache, error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() != ".v3i")
            continue;
        std::ifstream in(it->path());
        std::ostringstream text;
        text << in.rdbuf();
        if (text.str().find("bundle=\"" + bundle + "\"") != std::string::npos)
            return text.str();
    }
    return {};
}

TEST(InstalledPackage, ArdourFindsTheVst3InItsDefaultFoldersAndRecordsATake) {
    const char* installed = std::getenv("RV_ARDOUR_INSTALLED");
    if (installed == nullptr || *installed == '\0')
        GTEST_SKIP() << "runs against the installed package (packaging/tests/deb-install-test.sh)";
    const std::string bundle = installed;
    const Outcome& o = Sessions::of(kInstalled);

    // Exactly one Ravelto in the default folders, the package's: a second
    // one (in ~/.vst3 or /usr/local/lib/vst3) would leave it open which
    // one Ardour loaded.
    const std::string scannedPrefix = "ARDOUR-SCANNED bundle=";
    std::vector<std::string> ravelto;
    for (const std::string& line : o.run.lines)
        if (line.rfind(scannedPrefix, 0) == 0 &&
            fs::path(line.substr(scannedPrefix.size())).filename() == "Ravelto.vst3")
            ravelto.push_back(line.substr(scannedPrefix.size()));
    ASSERT_EQ(ravelto, std::vector<std::string>{bundle});
    const std::string info = cachedVst3Info(o.folder + "/cache", bundle);
    ASSERT_FALSE(info.empty()) << "Ardour's scanner cached nothing for " << bundle;
    EXPECT_NE(info.find("version=\"" RAVELTO_VERSION "\""), std::string::npos)
        << "the installed VST3 is not version " RAVELTO_VERSION ": " << info;

    ASSERT_EQ(o.run.status, 0);
    ASSERT_EQ(o.passes.size(), 1u);
    const Pass& pass = o.passes.front();
    EXPECT_EQ(pass.regions.size(), kTracks.size()) << "a track recorded nothing";
    for (const std::string& track : kTracks) {
        SCOPED_TRACE(track);
        const json* stem = o.stemOf(track);
        ASSERT_NE(stem, nullptr) << "no stem named after the track";
        EXPECT_GE(integerOf(*stem, "samples", -1), kInstalled.rate);
        EXPECT_EQ(integerOf(*stem, "gaps", -1), 0);
    }
    if (RAVELTO_CHECK_ARDOUR_TAKES) {
        ASSERT_TRUE(o.takes().is_array());
        EXPECT_EQ(o.takes().size(), 1u) << o.takes().dump();
        expectPunchAtRegion(pass);
    }
}

}  // namespace
