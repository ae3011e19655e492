/*
 * Exercises the breadcrumb ring through its two readers, the log flush and the JSON report, and
 * then directly while two threads write to it. A test records into a ring and reads it back
 * through a CrumbCursor, whose next field is the sequence number where the following read starts.
 * Steps within a test build on each other, because sequence numbers and cursor carry over from one
 * call to the next. Log lines arrive through captureLine in the shared gLines, which has to be
 * emptied before a flush so that only new lines are counted.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/Breadcrumbs.h"
#include "diagnostics/CrumbLog.h"
#include "diagnostics/CrumbReport.h"

using namespace ravelto;
using nlohmann::json;

namespace {

std::vector<std::string> gLines;
void captureLine(const char* line) { gLines.emplace_back(line); }

// The fixed id lets the tests compare whole log lines and report prefixes as literal text.
struct Ring : ravelto::diagnostics::BreadcrumbRing<512> {
    Ring() { setId("abcdefghijkl"); }
    // The payload restarts at a=0, b=0 on each call while the ring's sequence numbers run on, so a
    // equals the sequence only for the first fill of a fresh ring.
    void fill(int n) {
        for (int i = 0; i < n; ++i)
            record(diagnostics::CrumbKind::Prepare, diagnostics::CrumbThread::Host, i, 2 * i);
    }
};

// Returns a copy of the lines of this one flush; gLines is overwritten by the next. The uid has 16
// characters, of which the log lines show the first eight.
std::vector<std::string> flush(Ring& ring, diagnostics::CrumbCursor& cursor, int maxLines = 32, bool final = false) {
    gLines.clear();
    diagnostics::flushCrumbsToLog(ring, cursor, maxLines, final, "0123456789abcdef", captureLine);
    return gLines;
}

// Counts record lines by leaving out the closing summary, which is recognised by " not logged: ".
int crumbLines(const std::vector<std::string>& lines) {
    int n = 0;
    for (const auto& l : lines)
        n += l.find(" not logged: ") == std::string::npos;
    return n;
}

}  // namespace

TEST(Breadcrumbs, FullReportAfterTheRingWrapped) {
    Ring ring;
    ring.fill(600);
    diagnostics::CrumbCursor cursor;
    const diagnostics::CrumbClock clock{1'000'000'000, 1'700'000'000'000};
    const std::string text = diagnostics::buildCrumbsReport(ring, cursor, "full", -1, clock);
    // rfind with position 0 is a prefix test. It is done on the raw text because the order of the
    // keys is part of the check, and a parsed json object sorts them. 600 records in 512 slots
    // lose 600 - 512 = 88, so the oldest one left is sequence 88. The id argument -1 comes out as
    // null.
    EXPECT_EQ(text.rfind(R"({"t":"crumbs","ver":1,"mode":"full","id":null,"ring":"abcdefghijkl",)"
                         R"("cap":512,"head":600,"lost":88,"skipped":0,"contended":0,)"
                         R"("now":1700000000000,"events":[[88,)",
                         0),
              0u)
        << text.substr(0, 200);
    const json report = json::parse(text);
    ASSERT_EQ(report["events"].size(), 512u);
    EXPECT_EQ(report["events"][0][0], 88);
    EXPECT_EQ(report["events"][511][0], 599);
    EXPECT_EQ(report["events"][511][2], "prepare");
    EXPECT_EQ(report["events"][511][3], "host");
    EXPECT_EQ(report["events"][511][4], 599);
    EXPECT_EQ(report["events"][511][5], 1198);
    EXPECT_EQ(report["events"][511][6], "");

    // The full report moved the delta cursor: the next delta is only newer records.
    EXPECT_EQ(cursor.next, 600u);
    // Sequences 600 to 602; the delta starts at the cursor, so nothing counts as lost even though
    // the ring has wrapped.
    ring.fill(3);
    const json delta = json::parse(buildCrumbsReport(ring, cursor, "delta", 7, clock));
    EXPECT_EQ(delta["id"], 7);
    EXPECT_EQ(delta["lost"], 0);
    ASSERT_EQ(delta["events"].size(), 3u);
    EXPECT_EQ(delta["events"][0][0], 600);
}

TEST(Breadcrumbs, AbsentValuesEscapingAndWallTime) {
    Ring ring;
    ring.record(diagnostics::CrumbKind::StemDrop, diagnostics::CrumbThread::Msg, diagnostics::CrumbPhase::Start,
                diagnostics::kCrumbNone, 5);
    diagnostics::CrumbEvent e;
    diagnostics::CrumbReadInfo info;
    // Read back only to learn the time the ring stamped on the record, from which the clock below
    // is built.
    ASSERT_EQ(ring.readSince(0, &e, info, true), 1u);
    // 2.5 ms after the event on the steady clock: the event is 2 ms (truncated) before "now".
    const diagnostics::CrumbClock clock{e.at + 2'500'000, 1'000'000};

    diagnostics::CrumbCursor cursor;
    gLines.clear();
    diagnostics::flushCrumbsToLog(ring, cursor, 32, false, "0123456789abcdef", captureLine, clock);
    ASSERT_EQ(gLines.size(), 1u);
    // 1000000 - 2 gives at=999998. The absent value prints as a dash here and as null in the
    // report.
    EXPECT_EQ(gLines[0], "CRUMB ring=abcdefghijkl uid=01234567 #0 at=999998 thr=msg stem-drop/start a=- b=5");

    diagnostics::CrumbCursor reportCursor;
    // The mode is copied into the JSON as a string, so a quote, a backslash and a control
    // character each need escaping.
    const std::string text = diagnostics::buildCrumbsReport(ring, reportCursor, "de\"l\\ta\x01", -1, clock);
    EXPECT_NE(text.find(R"("mode":"de\"l\\ta\u0001")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"([[0,999998,"stem-drop","msg",null,5,"start"]])"), std::string::npos) << text;

    std::string escaped;
    // 0x1f is the last control character below the space and gets escaped; the two UTF-8 bytes
    // after it must pass through unchanged.
    diagnostics::appendCrumbString(escaped, "\x1f\xc3\xa9");
    EXPECT_EQ(escaped, "\"\\u001f\xc3\xa9\"");
    EXPECT_STREQ(diagnostics::crumbKindName(99), "unknown");
    EXPECT_STREQ(diagnostics::crumbThreadName(9), "?");
}

TEST(Breadcrumbs, FortyNewRecordsLogThirtyTwoLinesAndTheFlood) {
    Ring ring;
    ring.fill(40);
    diagnostics::CrumbCursor cursor;
    auto lines = flush(ring, cursor);
    // 32 record lines, the limit given to the flush, plus one summary that counts the other 40 -
    // 32 = 8 as flood.
    ASSERT_EQ(lines.size(), 33u);
    EXPECT_EQ(crumbLines(lines), 32);
    EXPECT_NE(lines[0].find("#0 "), std::string::npos);
    EXPECT_NE(lines[31].find("#31 "), std::string::npos);
    EXPECT_EQ(lines[32],
              "CRUMB ring=abcdefghijkl uid=01234567 not logged: lost=0 (overwritten before the flush) "
              "skipped=0 (in flight or refused) flood=8 held=0 (in flight: retried next flush)");
    EXPECT_EQ(cursor.next, 40u);
    EXPECT_TRUE(flush(ring, cursor).empty());  // flooded records are not printed later
}

TEST(Breadcrumbs, RecordInFlightHoldsTheFlushForThreePasses) {
    Ring ring;
    diagnostics::BreadcrumbRing<512>::Claim stalled;
    ASSERT_TRUE(ring.claim(stalled));  // its writer stalls before committing
    ring.fill(5);
    diagnostics::CrumbCursor cursor;
    for (int pass = 1; pass <= 3; ++pass) {
        // The claim holds sequence 0 and the fill took 1 to 5. Those five are complete but wait
        // behind the gap, so a pass yields just the summary line and the cursor stays at 0.
        const auto lines = flush(ring, cursor);
        ASSERT_EQ(lines.size(), 1u) << pass;
        EXPECT_NE(lines[0].find("held=1"), std::string::npos);
        EXPECT_EQ(cursor.next, 0u);
        EXPECT_EQ(cursor.heldAt, 0);
        EXPECT_EQ(cursor.heldCount, pass);
    }
    const auto lines = flush(ring, cursor);  // the fourth pass moves on
    EXPECT_EQ(crumbLines(lines), 5);
    EXPECT_NE(lines.back().find("skipped=1 (in flight or refused) flood=0 held=0"), std::string::npos);
    EXPECT_EQ(cursor.next, 6u);
    EXPECT_EQ(cursor.heldAt, -1);
    EXPECT_EQ(cursor.heldCount, 0);

    // The final flush never waits and leaves the cursor alone.
    ring.commit(stalled, diagnostics::crumbSteadyNowNs(), 0, 0, 0);
    // Sequence 6 stays open while 7 and 8 are committed behind it. The final flush prints those
    // two at once, counts 6 as skipped and leaves next at 6.
    diagnostics::BreadcrumbRing<512>::Claim again;
    ASSERT_TRUE(ring.claim(again));
    ring.fill(2);
    const auto last = flush(ring, cursor, 64, true);
    EXPECT_EQ(crumbLines(last), 2);
    EXPECT_NE(last.back().find("skipped=1"), std::string::npos);
    EXPECT_EQ(cursor.next, 6u);
}

TEST(Breadcrumbs, ALaterRecordCannotTakeASlotInFlight) {
    Ring ring;
    diagnostics::BreadcrumbRing<512>::Claim first;
    ASSERT_TRUE(ring.claim(first));  // sequence 0, slot 0, in flight
    ring.fill(512);                  // sequence 512 wants slot 0 too: refused
    EXPECT_EQ(ring.contended(), 1u);
    // The late commit succeeds, but head is now 513 and the window covers 1 to 512. Sequence 0 is
    // outside it and 512 was refused, which leaves the 511 events from 1 to 511.
    ring.commit(first, 1, diagnostics::BreadcrumbRing<512>::codeOf(1, 4, 0), 0, 0);
    diagnostics::CrumbCursor cursor;
    const json report = json::parse(diagnostics::buildCrumbsReport(ring, cursor, "full", -1));
    EXPECT_EQ(report["head"], 513);
    EXPECT_EQ(report["lost"], 1);     // sequence 0 left the window
    EXPECT_EQ(report["skipped"], 1);  // sequence 512 never landed
    EXPECT_EQ(report["contended"], 1);
    EXPECT_EQ(report["events"].size(), 511u);
}

// Writers on several threads lap a tiny ring while a reader copies it: a
// record is read whole or not at all.
TEST(Breadcrumbs, RacingWritersNeverProduceATornRecord) {
    diagnostics::BreadcrumbRing<4> ring;
    // Tying b to a makes tearing visible: if a and b came from different records, a ^ kMask would
    // no longer equal b.
    constexpr std::int64_t kMask = 0x5a5a5a5a5a5a5a5a;
    std::atomic<bool> stop{false};
    auto writer = [&](diagnostics::CrumbKind kind, diagnostics::CrumbThread thread, unsigned seed) {
        std::mt19937_64 random(seed);
        while (!stop.load(std::memory_order_relaxed)) {
            // The shift leaves 63 random bits, so the value fits a signed 64-bit integer without
            // turning negative.
            const auto a = static_cast<std::int64_t>(random() >> 1);
            ring.record(kind, thread, a, a ^ kMask);
        }
    };
    std::thread a(writer, diagnostics::CrumbKind::TransportPlay, diagnostics::CrumbThread::Audio, 1u);
    std::thread b(writer, diagnostics::CrumbKind::BridgeDrop, diagnostics::CrumbThread::Socket, 2u);
    std::uint64_t seen = 0, lost = 0, skipped = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until) {
        diagnostics::CrumbEvent events[4];
        diagnostics::CrumbReadInfo info;
        const std::uint64_t since = ring.head();
        // Asks for the newest four sequences, as many as the ring holds. Near the start the
        // subtraction would wrap below zero, so it begins at 0 instead.
        const std::size_t n = ring.readSince(since > 4 ? since - 4 : 0, events, info, false);
        for (std::size_t i = 0; i < n; ++i) {
            const diagnostics::CrumbEvent& e = events[i];
            ASSERT_EQ(e.a ^ kMask, e.b);
            // Kind and thread are checked as a pair: the kind of one writer with the thread of the
            // other fits neither case.
            const bool fromA = e.event == std::uint16_t(diagnostics::CrumbKind::TransportPlay) && e.thread == 1;
            const bool fromB = e.event == std::uint16_t(diagnostics::CrumbKind::BridgeDrop) && e.thread == 3;
            ASSERT_TRUE(fromA || fromB);
            if (i > 0) {
                ASSERT_GT(e.seq, events[i - 1].seq);
            }
        }
        seen += n;
        lost += info.lost;
        skipped += info.skipped;
    }
    // Has to come before the joins, since the writers loop until they see it.
    stop = true;
    a.join();
    b.join();
    // Without a single record read, the checks in the loop would have passed without testing
    // anything.
    EXPECT_GT(seen, 0u);
    // These counts depend on scheduling, so they go into the test report instead of being
    // compared.
    RecordProperty("read", std::to_string(seen));
    RecordProperty("lost", std::to_string(lost));
    RecordProperty("skipped", std::to_string(skipped));
    RecordProperty("contended", std::to_string(ring.contended()));
}
