// Takes that survive what musicians do to the instance speaking for them,
// through the whole take watch of several tracks: its host stops calling it
// mid-take, or it is removed from its track. The take stays one take under
// one id, spoken by an instance that records on; only when none does is it
// stopped, and the next pass is always a take of its own.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/host-ui/FakeHostUi.h"
#include "takes/watch/TakeWatch.h"
#include "takes/watch/tests/TakeTestDoubles.h"

namespace ravelto::takes {
namespace {

using Edge = RecordDetector::Edge;

// The host: one transport, any number of tracks, 512-frame blocks at 48 kHz
// and a tick every 33 ms (three blocks).
struct Host {
    std::unique_ptr<ravelto::takes::SharedTakeState> global = std::make_unique<ravelto::takes::SharedTakeState>();
    TakeOwnership ownership;
    PunchWitnessRegistry registry;
    DetectorProcessState process;
    platform::FakeHostUi noWindows;
    std::int64_t position = 96'000;
    bool playing = false, recording = false;
    std::int64_t nowNs = 1'000'000'000;

    Host() { noWindows.setInspectable(false); }

    witnesses::PlayheadInfo reading() const {
        witnesses::PlayheadInfo info;
        info.hasPosition = info.hasTimeInSamples = info.hasBpm = info.hasTimeSignature = true;
        info.timeInSamples = position;
        info.bpm = 120.0;
        info.timeSigNumerator = info.timeSigDenominator = 4;
        info.isPlaying = playing;
        info.isRecording = recording;
        return info;
    }
};

struct Track {
    Track(Host& h) : host(h), watch(this, *h.global, services(h)) { watch.prepare(); }

    TakeWatch::Services services(Host& h) {
        TakeWatch::Services s;
        s.link = &link;
        s.ui = &h.noWindows;
        s.log = &log;
        s.punchRegistry = &h.registry;
        s.detectorProcess = &h.process;
        s.ownership = &h.ownership;
        return s;
    }
    void block() {
        if (!called)
            return;
        auto ask = [this] { return host.reading(); };
        witnesses::PlayheadSource playhead(ask);
        watch.observeBlock(playhead, host.reading(), 512, host.nowNs, crumbs);
        ++callbacks;
    }
    Edge tick() {
        link.nowMs = 1'700'000'000'000 + host.nowNs / 1'000'000;  // the wall clock moves on
        TakeWatch::TickFacts facts;
        facts.audioCallbackCount = callbacks;
        facts.nowNs = host.nowNs;
        facts.sampleRate = 48'000.0;
        facts.blockSize = 512;
        facts.crumbs = &crumbs;
        watch.tickFirstRollCapture(facts);
        return watch.tickRecord(facts);
    }
    // The edges this instance sent with "recording" true / false.
    int sent(bool recording) const { return link.bridgeCount("rec", recording ? 1 : 0); }

    Host& host;
    testing::RecordingLink link;
    testing::RecordingLog log;
    diagnostics::BreadcrumbRing<512> crumbs;
    TakeWatch watch;
    bool called = true;  // the host calls this instance's audio callback
    std::uint64_t callbacks = 0;
};

// Every track's blocks for one tick's time, then every track's tick.
void step(Host& host, std::vector<Track*> tracks, int ticks = 1) {
    for (int t = 0; t < ticks; ++t) {
        for (int b = 0; b < 3; ++b) {
            for (Track* track : tracks)
                track->block();
            host.nowNs += 10'666'666;
            if (host.playing)
                host.position += 512;
        }
        for (Track* track : tracks)
            track->tick();
    }
}

// The take ids every "rec" and "rec-anchor" message of these tracks named.
std::set<std::string> takeIds(std::vector<const Track*> tracks) {
    std::set<std::string> ids;
    for (const Track* t : tracks)
        for (const auto& m : t->link.bridge)
            ids.insert(m.value("takeId", std::string("(none)")));
    return ids;
}

TEST(TakeHandOver, AnOwnerItsHostStopsCallingHandsTheTakeToATrackThatRecordsOn) {
    Host host;
    Track a(host), b(host);
    step(host, {&a, &b}, 5);
    host.playing = host.recording = true;
    step(host, {&a, &b}, 5);
    ASSERT_EQ(host.global->recordingOwner.load(), &a);
    ASSERT_EQ(a.sent(true), 1);
    const std::string take = a.watch.currentTakeId();

    // The host deactivates a's plug-in and leaves it off; b records on.
    a.called = false;
    step(host, {&a, &b}, 20);
    EXPECT_EQ(host.global->recordingOwner.load(), &b);
    EXPECT_TRUE(host.global->recording.load());
    EXPECT_EQ(a.sent(false), 0) << "the take was stopped while b still records it";
    EXPECT_EQ(a.log.count("no audio callback for"), 1);
    EXPECT_EQ(a.log.count("TAKE-HANDOVER["), 2);  // gives it up, passes it on
    EXPECT_EQ(b.log.count("TAKE-HANDOVER["), 1);  // carries it on
    EXPECT_GE(b.sent(true), 1) << "the heir says at once that it speaks for the take";
    EXPECT_EQ(b.watch.currentTakeId(), take);
    EXPECT_TRUE(b.watch.ownTakeOpen());

    // b's heartbeats, every 2 s, and its stop, three times, name the take.
    step(host, {&a, &b}, 70);
    EXPECT_GE(b.sent(true), 2);
    host.recording = false;
    step(host, {&a, &b}, 70);
    EXPECT_EQ(b.sent(false), 3);
    EXPECT_FALSE(host.global->recording.load());
    EXPECT_EQ(takeIds({&a, &b}), std::set<std::string>{take});

    // The next pass, with a still off, is a take of its own.
    host.recording = true;
    step(host, {&a, &b}, 5);
    EXPECT_NE(b.watch.currentTakeId(), take);
    EXPECT_EQ(host.global->recordingOwner.load(), &b);
    EXPECT_EQ(takeIds({&a, &b}).size(), 2u);
}

TEST(TakeHandOver, AnOwnerRemovedMidTakeStopsItWhenNoTrackRecordsOnElseHandsItOver) {
    for (const bool othersRecord : {false, true}) {
        SCOPED_TRACE(othersRecord ? "another track records on" : "no other track records");
        Host host;
        auto a = std::make_unique<Track>(host);
        Track b(host);
        step(host, {a.get(), &b}, 5);
        host.playing = host.recording = true;
        step(host, {a.get(), &b}, 5);
        ASSERT_EQ(host.global->recordingOwner.load(), a.get());
        const std::string take = a->watch.currentTakeId();
        b.called = othersRecord;  // a track that records no more gives no evidence
        step(host, {a.get(), &b}, 20);

        const bool stopped = a->watch.releaseForTeardown(host.nowNs);
        EXPECT_EQ(stopped, !othersRecord);
        EXPECT_EQ(a->sent(false), othersRecord ? 0 : 1);
        if (!othersRecord) {
            EXPECT_EQ(a->link.bridge.back()["takeId"], take);
        }
        a.reset();  // the instance goes
        step(host, {&b}, 3);
        EXPECT_EQ(host.global->recording.load(), othersRecord);
        EXPECT_EQ(host.global->recordingOwner.load(), othersRecord ? &b : nullptr);
        EXPECT_EQ(b.watch.currentTakeId(), othersRecord ? take : "");

        // The next pass always gets its own start and id.
        host.recording = false;
        b.called = true;
        step(host, {&b}, 70);
        host.recording = true;
        step(host, {&b}, 5);
        EXPECT_NE(b.watch.currentTakeId(), take);
        EXPECT_EQ(host.global->recordingOwner.load(), &b);
    }
}

// The musician stops: every track stops recording within a block or two.
// The owner's stop must end the take, never hand it to a track that is
// about to stop too.
TEST(TakeHandOver, AnOrdinaryStopEndsTheTakeWithItsOwner) {
    Host host;
    Track a(host), b(host), c(host);
    host.playing = host.recording = true;
    step(host, {&a, &b, &c}, 10);
    host.recording = false;
    step(host, {&a, &b, &c}, 70);
    EXPECT_EQ(a.sent(false), 3);
    EXPECT_EQ(b.link.bridge.size() + c.link.bridge.size(), 0u);
    EXPECT_EQ(a.log.count("TAKE-HANDOVER") + b.log.count("TAKE-HANDOVER") + c.log.count("TAKE-HANDOVER"), 0);
}

}  // namespace
}  // namespace ravelto::takes
