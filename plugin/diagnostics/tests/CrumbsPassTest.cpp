/*
 * Drives the episode trackers and the periodic crumbs pass with made-up time, counters and a fake
 * link. An episode tracker turns a rising drop counter into a few breadcrumbs in the ring, and the
 * pass later sends such breadcrumbs as framed JSON reports. Both keep state between calls, so the
 * order of the steps in a test matters and later expectations count what earlier steps recorded.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/Breadcrumbs.h"
#include "diagnostics/CrumbEpisodes.h"
#include "diagnostics/CrumbsPass.h"

using namespace ravelto;
using nlohmann::json;

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

// The buffer is as large as the ring, so one read can return whatever it holds; afterwards it is
// cut to the number actually read.
std::vector<diagnostics::CrumbEvent> allEvents(const diagnostics::BreadcrumbRing<512>& ring) {
    std::vector<diagnostics::CrumbEvent> events(512);
    diagnostics::CrumbReadInfo info;
    events.resize(ring.readSince(0, events.data(), info, false));
    return events;
}

std::string describe(const diagnostics::CrumbEvent& e) {
    return std::string(diagnostics::crumbKindName(e.event)) + "/" + diagnostics::crumbPhaseName(e.phase) +
           " a=" + std::to_string(e.a) + " b=" + std::to_string(e.b);
}

std::vector<std::string> describeAll(const diagnostics::BreadcrumbRing<512>& ring) {
    std::vector<std::string> out;
    for (const auto& e : allEvents(ring))
        out.push_back(describe(e));
    return out;
}

// Stands in for the socket client.
struct FakeLink {
    bool connected = true;
    std::vector<json> reports;
    bool isConnected() const { return connected; }
    // Checks the frame before keeping the body: four bytes of magic, the body length as four
    // little-endian bytes, then the JSON. A body of 300 bytes has the length bytes 44, 1, 0, 0 and
    // a total length of 308. The last byte is widened before the shift by 24 because it could
    // reach the sign bit of an int.
    bool sendControl(const void* data, std::size_t length) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 4), std::string("AUC\x01", 4));
        const std::uint32_t n = p[4] | (p[5] << 8) | (p[6] << 16) | (std::uint32_t(p[7]) << 24);
        EXPECT_EQ(n + 8, length);
        reports.push_back(json::parse(std::string(reinterpret_cast<const char*>(p + 8), n)));
        return true;
    }
};

// The pass needs a sink for its log lines; these tests look only at the reports.
void ignoreLine(const char*) {}

}  // namespace

TEST(Episodes, StartOngoingAndEnd) {
    diagnostics::BreadcrumbRing<512> ring;
    // Copies one tracker out of the temporary collection, so it stays valid after this statement.
    auto t = diagnostics::makeEpisodeTrackers()[diagnostics::kEpisodeBadFrame];
    std::uint64_t counter = 0;
    std::int64_t now = 0;
    // Rises by 2 every pass (one pass a second) for 70 s, then stays.
    for (int pass = 0; pass < 70; ++pass) {
        counter += 2;
        now += kSecond;
        t.observe(counter, true, now, ring);
    }
    for (int pass = 0; pass < 30; ++pass) {
        now += kSecond;
        t.observe(counter, true, now, ring);
        // The last rise was at 70 s. Pass 28 is at 99 s, 29 s of quiet, and the episode is still
        // open; pass 29 at 100 s completes 30 s and closes it.
        if (pass == 28) {
            EXPECT_TRUE(t.active);
        }
    }
    EXPECT_FALSE(t.active);
    // The start falls at 1 s with the counter at 2. At 31 s the counter is 62, a rise of 60 since
    // the last line, and at 61 s it is 122. The end line gives the rise over the whole episode,
    // 140.
    EXPECT_EQ(describeAll(ring), (std::vector<std::string>{
                                     "bad-frame/start a=2 b=2",
                                     "bad-frame/ongoing a=60 b=62",
                                     "bad-frame/ongoing a=60 b=122",
                                     "bad-frame/end a=140 b=140",
                                 }));
}

TEST(Episodes, BridgeDownBelongsToTheOutage) {
    diagnostics::BreadcrumbRing<512> ring;
    auto trackers = diagnostics::makeEpisodeTrackers();
    auto& stem = trackers[diagnostics::kEpisodeStemDrop];
    auto& send = trackers[diagnostics::kEpisodeSendDrop];
    std::int64_t now = 0;
    // One pass is one second for both trackers, with the bridge state passed alongside the
    // counters.
    auto pass = [&](std::uint64_t stemDrops, std::uint64_t sendDrops, bool up) {
        now += kSecond;
        stem.observe(stemDrops, up, now, ring);
        send.observe(sendDrops, up, now, ring);
    };
    pass(0, 0, false);
    pass(3, 4, false);
    pass(5, 9, false);
    pass(5, 9, true);  // back: the stem drops of the outage are told once
    pass(5, 9, true);
    // During the outage nothing is recorded. The stem counter's rise from 0 to 5 becomes one line
    // when the bridge is back, while the nine send drops leave no breadcrumb at all.
    EXPECT_EQ(describeAll(ring), std::vector<std::string>{"stem-drop/while-down a=5 b=5"});
    EXPECT_FALSE(stem.active);
    EXPECT_FALSE(send.active);

    // A counter that goes back is taken as it is, without a breadcrumb.
    auto& skip = trackers[diagnostics::kEpisodeReceiveMixSkip];
    // The rise from 0 to 10 opens an episode; the fall to 4 closes it and becomes the new
    // baseline.
    skip.observe(10, true, now, ring);
    skip.observe(4, true, now, ring);
    EXPECT_FALSE(skip.active);
    EXPECT_EQ(skip.lastSeen, 4u);
    EXPECT_EQ(ring.head(), 2u);  // the start at 10 only
}

TEST(CrumbsPass, ActsEveryThirtyTicksAndReportsOnlyWhenAskedFor) {
    diagnostics::BreadcrumbRing<512> ring;
    ring.setId("ring-id-0001");
    diagnostics::CrumbsPass pass;
    FakeLink link;
    diagnostics::CrumbsPassInputs in;
    in.connected = true;
    in.instanceUid = "uid";
    int acted = 0;
    for (int tick = 0; tick < 90; ++tick)
        acted += pass.tick(ring, in, link, ignoreLine);
    // tick returns true on the ticks where it acts, here one in thirty. As 90 is a multiple of 30,
    // each later block of 30 ticks contains exactly one acting tick.
    EXPECT_EQ(acted, 3);
    EXPECT_TRUE(link.reports.empty());  // the companion has not asked

    ring.record(diagnostics::CrumbKind::BridgeDialOk, diagnostics::CrumbThread::Msg, 1, 9876);
    pass.fullPending = true;  // what a successful dial sets
    pass.capable = true;      // what the hello acknowledgement sets
    in.helloDirty = true;     // ... but the hello is still pending
    for (int tick = 0; tick < 30; ++tick)
        pass.tick(ring, in, link, ignoreLine);
    // The acting tick passed without a report, but the request for a full one stays pending and is
    // met once helloDirty is cleared.
    EXPECT_TRUE(link.reports.empty());

    in.helloDirty = false;
    for (int tick = 0; tick < 30; ++tick)
        pass.tick(ring, in, link, ignoreLine);
    ASSERT_EQ(link.reports.size(), 1u);
    EXPECT_EQ(link.reports[0]["mode"], "full");
    EXPECT_EQ(link.reports[0]["events"].size(), 1u);

    for (int tick = 0; tick < 30; ++tick)
        pass.tick(ring, in, link, ignoreLine);
    EXPECT_EQ(link.reports.size(), 1u);  // nothing new: no delta

    in.badFrameCount = 3;  // opens an episode, which is a new breadcrumb
    for (int tick = 0; tick < 30; ++tick)
        pass.tick(ring, in, link, ignoreLine);
    ASSERT_EQ(link.reports.size(), 2u);
    EXPECT_EQ(link.reports[1]["mode"], "delta");
    // Exactly one event: the dial record went out with the full report and is not repeated. Column
    // 2 of an event is the kind and column 6 the phase.
    ASSERT_EQ(link.reports[1]["events"].size(), 1u);
    EXPECT_EQ(link.reports[1]["events"][0][2], "bad-frame");
    EXPECT_EQ(link.reports[1]["events"][0][6], "start");

    // Nothing is built or sent while the bridge is down.
    link.connected = false;
    // sendCrumbs is not given the pass inputs, so the link's own state has to stop it, and it
    // reports that by returning false.
    EXPECT_FALSE(diagnostics::sendCrumbs(ring, pass.reportCursor, "full", 3, link));
    EXPECT_EQ(link.reports.size(), 2u);
}
