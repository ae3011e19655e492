// The companion's bytes through the plug-in's receive path and the control
// dispatcher, the way the reactor thread and the message thread run them.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bridge/BridgeLog.h"
#include "bridge/BridgeReceivePath.h"
#include "bridge/ControlMessages.h"
#include "bridge/FrameBuilders.h"

namespace {

using ravelto::bridge::BridgeReceiveCounters;
using ravelto::bridge::BridgeReceivePath;
using ravelto::bridge::HelloAck;

// The sink gets a bare character pointer and has no object to reach, so lines land in a global.
// Each line is copied into a string, so it can still be compared after the logging call has
// returned.
std::vector<std::string> gLines;
void captureLine(const char* line) { gLines.emplace_back(line); }

struct RecordingTarget : ravelto::bridge::ControlTarget {
    std::vector<ravelto::bridge::HelloAck> acks;
    void helloAcknowledged(const ravelto::bridge::HelloAck& ack) override { acks.push_back(ack); }
};

// The receive path with the message thread folded in: every posted control
// message is dispatched at once.
struct ControlPath {
    // The capture sink goes in first and the lines are cleared after it, so every ControlPath
    // starts with an empty list. The old sink is kept for the destructor to put back; otherwise
    // later tests in the same program would keep logging into gLines.
    ControlPath() {
        previousSink = ravelto::bridge::setBridgeLogSink(captureLine);
        gLines.clear();
    }
    ~ControlPath() { ravelto::bridge::setBridgeLogSink(previousSink); }

    void feed(const std::vector<std::uint8_t>& bytes) { path.feed(bytes.data(), bytes.size()); }
    void control(const std::string& payload) {
        std::vector<std::uint8_t> frame;
        // ASSERT_TRUE leaves only this helper, not the test that called it. Callers wrap the call
        // in EXPECT_NO_FATAL_FAILURE or go on to check the number of acks, which stays short if no
        // frame was fed.
        ASSERT_TRUE(ravelto::wire::appendAucFrame(frame, payload));
        feed(frame);
    }

    RecordingTarget target;
    std::shared_ptr<ravelto::bridge::BridgeReceiveCounters> counters = std::make_shared<BridgeReceiveCounters>();
    // Members are built in declaration order, so target and counters must stay above path, which
    // is given both. The lambda holds this, so a ControlPath must stay where it was built and not
    // be copied or moved.
    ravelto::bridge::BridgeReceivePath path{[this](nlohmann::json m) { ravelto::bridge::dispatchControl(m, target); },
                                            counters};
    ravelto::bridge::BridgeLogSink previousSink = nullptr;
};

TEST(ControlPath, HostileMessagesChangeNothingAndNeverThrow) {
    // A well-formed ack whose caps value is 50,000 arrays deep. Its roughly 100,000 bytes stay
    // under the 262,144-byte payload limit, so it gets through framing and the nesting reaches the
    // JSON code.
    std::string deep = "{\"t\":\"ack\",\"of\":\"hello\",\"caps\":";
    deep += std::string(50'000, '[') + std::string(50'000, ']') + "}";
    const std::vector<std::string> hostile = {
        R"({"t":5})",
        R"({"t":null})",
        R"({"t":["ack"]})",
        R"({"t":{"ack":1}})",
        R"({"t":"ack","of":null})",
        R"({"t":"ack","of":5})",
        R"({"t":"ack","of":["hello"]})",
        R"({"t":"ack"})",
        R"({"t":"ack","of":"bye","caps":["stemSeq","crumbs"]})",
        R"({"t":"ACK","of":"hello","caps":["stemSeq"]})",
        R"({"of":"hello","caps":["stemSeq"]})",
        R"({"t":"unknown-type","x":1})",
        R"({"t":"cloud","m":[]})",
        R"({"t":"cloud","m":"plugin-app-status"})",
        "[]",
        R"([{"t":"ack","of":"hello","caps":["stemSeq"]}])",
        "\"str\"",
        "null",
        "12345678901234567890123456789012345678901234567890",
        R"({"t":"ack","of":"hello","n":1e999})",
        "{\"t\":\"ack\",\"of\":\"hello\",\"uid\":\"\xFF\"}",
        "{\"t\":\"ack\",\"of\":\"hel\xC0\xAFlo\"}",
        "{\"t\":\"ack\",",
        std::string(300, '{'),
    };
    // One path takes all the payloads in turn, so state spoiled by one message would show in a
    // later one. No ack may be recorded until the deep message adds exactly one.
    ControlPath p;
    for (const auto& payload : hostile) {
        SCOPED_TRACE(payload.substr(0, 60));
        EXPECT_NO_FATAL_FAILURE(p.control(payload));
    }
    EXPECT_TRUE(p.target.acks.empty());
    EXPECT_NO_FATAL_FAILURE(p.control(deep));  // valid, with a caps value of no use
    ASSERT_EQ(p.target.acks.size(), 1u);
    EXPECT_FALSE(p.target.acks[0].stemSeq);
    // Each payload travelled in a valid AUC frame, so broken JSON is not a bad frame and leaves no
    // bytes waiting.
    EXPECT_EQ(p.counters->badFrames.load(), 0u);
    EXPECT_EQ(p.path.pendingBytes(), 0u);
}

TEST(ControlPath, HelloAckTakesOnlyTheWellTypedParts) {
    struct Case {
        const char* payload;
        const char* uid;
        bool stemSeq, crumbs;
    };
    // A wrongly typed part is ignored without losing the ack. In the fourth case the number, null,
    // object and nested array are passed over, the plain "stemSeq" after them still counts, and
    // the numeric uid reads as empty.
    const Case cases[] = {
        {R"({"t":"ack","of":"hello","uid":"abc","caps":["stemSeq","crumbs"]})", "abc", true, true},
        {R"({"t":"ack","of":"hello","caps":["crumbs"]})", "", false, true},
        {R"({"t":"ack","of":"hello","caps":"stemSeq"})", "", false, false},
        {R"({"t":"ack","of":"hello","caps":[1,null,{"stemSeq":1},["stemSeq"],"stemSeq"],"uid":7})", "", true, false},
        {R"({"t":"ack","of":"hello","caps":[],"uid":null})", "", false, false},
        {R"({"t":"ack","of":"hello"})", "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        ControlPath p;
        p.control(c.payload);
        ASSERT_EQ(p.target.acks.size(), 1u);
        EXPECT_EQ(p.target.acks[0].uid, c.uid);
        EXPECT_EQ(p.target.acks[0].stemSeq, c.stemSeq);
        EXPECT_EQ(p.target.acks[0].crumbs, c.crumbs);
    }
}

TEST(ControlPath, BadAucAndAulHeadersEachSayTheirOwnNameAndCountOnce) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        const char* line;
    };
    // The length is stored low byte first: 1, 0, 4, 0 is 1 + 4 × 65,536 = 262,145, one above the
    // limit, and 0x40 in the third place gives 4,194,305.
    const Case cases[] = {
        {{'A', 'U', 'C', 2, 5, 0, 0, 0}, "AUC: bad frame header — resyncing"},     // version 2
        {{'A', 'U', 'C', 1, 0, 0, 0, 0}, "AUC: bad frame header — resyncing"},     // empty payload
        {{'A', 'U', 'C', 1, 1, 0, 4, 0}, "AUC: bad frame header — resyncing"},     // 262,145 bytes
        {{'A', 'U', 'L', 3, 8, 0, 0, 0}, "AUL: bad frame header — resyncing"},     // version 3
        {{'A', 'U', 'L', 1, 7, 0, 0, 0}, "AUL: bad frame header — resyncing"},     // N below 8
        {{'A', 'U', 'L', 2, 1, 0, 0x40, 0}, "AUL: bad frame header — resyncing"},  // 4,194,305
    };
    for (const auto& c : cases) {
        ControlPath p;
        p.feed(c.bytes);
        ASSERT_EQ(gLines.size(), 1u);
        EXPECT_EQ(gLines[0], c.line);
        EXPECT_EQ(p.counters->badFrames.load(), 1u);
        // The rest of the header starts no frame: skipped and counted as resync bytes.
        EXPECT_EQ(p.counters->resyncBytes.load(), 4u);
    }
}

TEST(ControlPath, GarbageIsCountedAndAFrameAfterItStillArrives) {
    ControlPath p;
    // "AUS" begins a stem frame only in the other direction, so all seven bytes are garbage here.
    // The last three are still pending when this feed ends and are counted once the next frame's
    // bytes arrive, which gives the total of 7.
    p.feed({'x', 'y', 'A', 'U', 'S', 1, 'z'});
    p.control(R"({"t":"ack","of":"hello","caps":["stemSeq"]})");
    EXPECT_EQ(p.counters->resyncBytes.load(), 7u);
    EXPECT_EQ(p.counters->badFrames.load(), 0u);
    ASSERT_EQ(p.target.acks.size(), 1u);
    EXPECT_TRUE(p.target.acks[0].stemSeq);
    EXPECT_TRUE(gLines.empty());  // bytes that start no frame are counted silently
}

}  // namespace
