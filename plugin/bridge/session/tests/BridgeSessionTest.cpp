// The bridge session on its own, against a fake connection and a fake
// instance: when it dials, what it says and when, and how it follows the
// companion's session file.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/FrameReceiver.h"
#include "bridge/session/BridgeSession.h"

namespace {

using ravelto::bridge::BridgeSession;
using ravelto::bridge::BridgeSessionHost;

class FakeLink final : public ravelto::bridge::BridgeLink {
public:
    bool companionListening = true;
    bool connected = false;
    int dials = 0;
    int reason = 0;
    std::vector<std::string> sent;  // the control messages' JSON text
    Drops counters;
    std::uint64_t stemRecords = 0;
    ravelto::bridge::PublishedReplayReport reports;

    bool isConnected() const override { return connected; }
    bool connect(const std::string&, int) override {
        ++dials;
        connected = companionListening;
        return connected;
    }
    int lastDialErrno() const override { return 111; }
    bool dialRefused() const override { return false; }
    int dropReason() const override { return reason; }
    const char* dropReasonName(int) const override { return "peer-closed"; }
    bool sendControl(const void* frame, std::size_t length) override {
        struct Collect : ravelto::wire::FrameHandler {
            std::vector<std::string>& out;
            explicit Collect(std::vector<std::string>& o) : out(o) {}
            void onControl(std::string_view json) override { out.emplace_back(json); }
        } collect(sent);
        ravelto::wire::FrameReceiver frames(ravelto::wire::StreamDirection::FromPlugin);
        frames.feed(static_cast<const std::uint8_t*>(frame), length, collect);
        return true;
    }
    std::size_t queuedCount() const override { return 0; }
    std::uint64_t stemRecordCount() const override { return stemRecords; }
    Drops drops() const override { return counters; }
    std::int32_t lastReplayPlan() const override { return 0; }
    std::uint64_t lastReplayBytes() const override { return 0; }
    const ravelto::bridge::PublishedReplayReport& replayReports() const override { return reports; }

    // The "t" (or, for a cloud message, the inner "type") of each message sent.
    std::vector<std::string> kinds() const {
        std::vector<std::string> out;
        for (const auto& text : sent) {
            const auto m = nlohmann::json::parse(text);
            out.push_back(m["t"] == "cloud" ? m["m"]["type"].get<std::string>() : m["t"].get<std::string>());
        }
        return out;
    }
    int count(const std::string& kind) const {
        int n = 0;
        for (const auto& k : kinds())
            n += k == kind;
        return n;
    }
};

class FakeHost final : public BridgeSessionHost {
public:
    ravelto::model::Role role = ravelto::model::Role::Send;
    ravelto::model::TakeCase takeCase = ravelto::model::TakeCase::Unknown;
    bool restored = false;
    std::string code;
    CompanionCode file;
    bool recording = false;
    int dialled = 0;
    std::uint64_t audioCallbacks = 0;

    HelloFacts helloFacts() override {
        HelloFacts f;
        f.trackName = "Bass";
        f.stemName = "Bass";
        f.format = "vst3";
        f.host = "Test Host";
        f.hostKey = "unknown";
        f.streamsStem = role == ravelto::model::Role::Send;
        return f;
    }
    ravelto::model::Role effectiveRole() override { return role; }
    ravelto::model::TakeCase currentTakeCase() override { return takeCase; }
    bool stateRestored() override { return restored; }
    AudioActivity audioActivity() override { return {false, audioCallbacks, 0}; }
    Format format() override { return {48000.0, 256, 2, 3}; }
    std::string instanceUid() override { return std::string(32, 'a'); }
    std::string sessionCode() override { return code; }
    void applySessionCode(const std::string& c) override { code = c; }
    CompanionCode readCompanionSessionCode() override { return file; }
    bool recordingAnywhere() override { return recording; }
    bool ownTakeOpen() override { return false; }
    bool takeTruthSaid() override { return false; }
    std::uint32_t lastStemSequence() override { return 0; }
    void bridgeDialled() override { ++dialled; }
};

struct Fixture {
    FakeLink link;
    FakeHost host;
    ravelto::diagnostics::BreadcrumbRing<512> crumbs;
    ravelto::bridge::BridgeSession session{link, host, crumbs};
    // Ticks until `done`; the number of ticks, or -1.
    template <class Done>
    int tickUntil(Done done, int most) {
        for (int t = 1; t <= most; ++t) {
            session.maintain();
            if (done())
                return t;
        }
        return -1;
    }
    void ticks(int n) {
        for (int t = 0; t < n; ++t)
            session.maintain();
    }
};

TEST(BridgeSession, FirstDialAfterTwoSecondsAndTheFirstHelloWaitsForSavedState) {
    for (const bool restored : {false, true}) {
        SCOPED_TRACE(restored ? "state restored" : "no saved state");
        Fixture f;
        f.host.restored = restored;
        EXPECT_EQ(f.tickUntil([&] { return f.link.dials == 1; }, 100), 60);
        EXPECT_EQ(f.host.dialled, 1);
        EXPECT_EQ(f.session.dialOkCount(), 1);
        EXPECT_EQ(f.tickUntil([&] { return f.link.count("hello") == 1; }, 100), restored ? 1 : 60);
    }
}

TEST(BridgeSession, AfterTheFirstHelloEveryChangeIsSaidAtOnce) {
    Fixture f;
    f.ticks(121);
    ASSERT_EQ(f.link.count("hello"), 1);
    f.session.markHelloDirty();  // a rename
    f.session.maintain();
    EXPECT_EQ(f.link.count("hello"), 2);
    f.host.takeCase = ravelto::model::TakeCase::Takes;  // the take case became known
    f.session.maintain();
    EXPECT_EQ(f.link.count("hello"), 3);
    f.host.role = ravelto::model::Role::Receive;  // now a Receive track: the hello is followed by "sub"
    f.session.maintain();
    EXPECT_EQ(f.link.count("hello"), 4);
    EXPECT_EQ(f.link.kinds().back(), "sub");

    // A drop after more than 2 s connected is redialled on the next tick, and
    // the hello follows on the tick after the dial.
    f.link.connected = false;
    f.link.reason = 3;
    f.session.maintain();
    EXPECT_EQ(f.link.dials, 2);
    EXPECT_EQ(f.link.count("hello"), 4);
    f.session.maintain();
    EXPECT_EQ(f.link.count("hello"), 5);
}

// After a drop the audio goes on into the lane, so stem frames wait there:
// the session redials every 2 s while the lane still holds the whole gap,
// and falls back to its back-off once the lane has refused a frame.
TEST(BridgeSession, AudioPilingUpThroughADropKeepsRedialFastUntilTheLaneOverflows) {
    constexpr int kLaneFullTick = 720;  // 24 s into the drop
    Fixture f;
    f.host.restored = true;
    f.ticks(660);  // dialled at tick 60, then 20 s connected
    ASSERT_TRUE(f.link.connected);
    f.link.connected = false;
    f.link.companionListening = false;
    f.link.reason = 3;
    std::vector<int> dialTicks;
    for (int t = 1; t <= kLaneFullTick + 1000; ++t) {
        ++f.link.stemRecords;  // about a block a tick
        if (t == kLaneFullTick)
            f.link.counters.stem = 1;
        const int before = f.link.dials;
        f.session.maintain();
        if (f.link.dials != before)
            dialTicks.push_back(t);
    }
    ASSERT_GE(dialTicks.size(), 3u);
    EXPECT_EQ(dialTicks.front(), 1);  // a long connection: redialled on the next tick
    for (std::size_t i = 1; i < dialTicks.size(); ++i)
        EXPECT_EQ(dialTicks[i] - dialTicks[i - 1], dialTicks[i] < kLaneFullTick ? 60 : 900)
            << "dial at drop+" << dialTicks[i];
    EXPECT_GT(dialTicks.back(), kLaneFullTick);
}

TEST(BridgeSession, HeartbeatsEverySixtyTicksSayWhetherAudioRan) {
    Fixture f;
    f.host.restored = true;
    f.ticks(61);  // dial and hello
    f.link.sent.clear();
    f.link.counters = {1, 2, 3, 4, 5};
    f.host.audioCallbacks = 10;
    f.ticks(60);
    ASSERT_EQ(f.link.count("heartbeat"), 1);
    const auto beat = nlohmann::json::parse(f.link.sent.back());
    EXPECT_TRUE(beat["alive"].get<bool>());
    EXPECT_EQ(beat["dropFull"], 1);
    EXPECT_EQ(beat["dropOverlap"], 5);
    f.ticks(60);
    EXPECT_FALSE(nlohmann::json::parse(f.link.sent.back())["alive"].get<bool>());  // no audio since
}

TEST(BridgeSession, CloudLinkOpensWithItsHandshakeOnceThereIsACode) {
    Fixture f;
    f.host.restored = true;
    f.ticks(62);
    EXPECT_FALSE(f.session.cloudLinkOpen());  // no session code
    f.host.code = "JAM-1";
    f.session.maintain();
    ASSERT_TRUE(f.session.cloudLinkOpen());
    EXPECT_TRUE(f.session.cloudLinkOpenForAudio());
    const auto kinds = f.link.kinds();
    ASSERT_GE(kinds.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(kinds.end() - 4, kinds.end()),
              (std::vector<std::string>{"plugin-hello", "plugin-fmt", "plugin-trackname", "plugin-slot"}));
    // Losing the bridge closes it.
    f.link.connected = false;
    f.session.maintain();
    EXPECT_FALSE(f.session.cloudLinkOpen());
    EXPECT_FALSE(f.session.cloudLinkOpenForAudio());
}

TEST(BridgeSession, FollowsTheCompanionsSessionFile) {
    using State = ravelto::bridge::BridgeSessionHost::CompanionCode::State;
    Fixture f;
    f.host.file = {State::Present, "JAM-7"};
    f.ticks(90);
    EXPECT_EQ(f.host.code, "JAM-7");  // adopted on the first poll
    f.host.file = {State::NotText, ""};
    f.ticks(90 * 4);
    EXPECT_EQ(f.host.code, "JAM-7");  // a file that is not text changes nothing
    f.host.file = {State::Absent, ""};
    f.host.recording = true;
    f.ticks(90 * 4);
    EXPECT_EQ(f.host.code, "JAM-7");  // never cleared during a take
    f.host.recording = false;
    f.ticks(90 * 2);
    EXPECT_EQ(f.host.code, "JAM-7");
    f.ticks(90);
    EXPECT_EQ(f.host.code, "");  // the third poll in a row without the file
}

}  // namespace
