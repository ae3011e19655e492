/*
 * Checks that a byte stream is cut into the right frames, and that the frame builders produce the
 * bytes the scanner expects. Streams come from the builders or are spelled out by hand, go through
 * a FrameReceiver set to one direction, and come back as callbacks on a Recorder that turns each
 * into a line of text. The direction matters: stem frames are taken from the plug-in but are
 * garbage when they come from the companion. Besides the events, the tests watch two numbers:
 * bytes skipped while looking for a frame, and bytes still waiting for the rest of one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bridge/FrameBuilders.h"
#include "bridge/FrameReceiver.h"
#include "bridge/FrameScanner.h"
#include "bridge/WireFormat.h"

using namespace ravelto::wire;

namespace {

// Writes every event as one line of text, so whole streams compare at once.
class Recorder : public FrameHandler {
public:
    // The events own their text, because the handler is given views and not strings. Skipped bytes
    // are kept as a sum outside the events, so a comparison of events does not depend on how many
    // calls reported them.
    std::vector<std::string> events;
    std::size_t resyncBytes = 0;

    void onControl(std::string_view json) override { events.push_back("AUC " + std::string(json)); }
    void onLiveAudio(const LiveAudioView& v) override {
        std::string line = "AUL v";
        line += std::to_string(v.version);
        line += " c";
        line += std::to_string(v.channels);
        line += " f";
        line += std::to_string(v.frames);
        line += " s";
        // Walks sampleCount and not frames × channels, so samples of an incomplete last frame are
        // printed too. Five samples in three channels give "f1" followed by five values.
        for (std::size_t i = 0; i < v.sampleCount; ++i) {
            line += " ";
            line += std::to_string(v.sample(i));
        }
        events.push_back(line);
    }
    void onReceiveFile(const ReceiveFileView& v) override {
        // The name arrives as Latin-1 and is turned into UTF-8 for the event. L is the length
        // declared in the frame, which can exceed the length of the name shown.
        events.push_back("RCV slot" + std::to_string(v.slot) + " '" + latin1ToUtf8(v.name, v.nameLength) + "' L" +
                         std::to_string(v.declaredLength) + " at" + std::to_string(v.startSamples));
    }
    void onAppLinked(bool linked) override { events.push_back(linked ? "APP 1" : "APP 0"); }
    void onStem(const StemView& v) override {
        events.push_back("AUS " + std::string(v.stemId) + " f" + std::to_string(v.frames) + " c" +
                         std::to_string(v.channels) + " len" + std::to_string(v.frameLength) + " seq" +
                         std::to_string(sequenceNumberOf(v.sequenceWord)));
    }
    void onBadHeader(BadHeader kind) override {
        events.push_back(kind == BadHeader::Auc ? "BAD AUC" : kind == BadHeader::Aul ? "BAD AUL" : "BAD AUS");
    }
    void onResync(std::size_t bytes) override { resyncBytes += bytes; }
};

std::vector<std::uint8_t> bytesOf(std::string_view text) { return std::vector<std::uint8_t>(text.begin(), text.end()); }

// Builds only the eight header bytes and checks nothing, so tests can make versions and lengths
// that appendAucFrame refuses. The payload length goes in at offset 4.
std::vector<std::uint8_t> aucHeader(std::uint8_t version, std::uint32_t n) {
    std::vector<std::uint8_t> h = {'A', 'U', 'C', version, 0, 0, 0, 0};
    storeU32(h.data() + 4, n);
    return h;
}

// A stream with one frame of every kind the companion sends.
std::vector<std::uint8_t> companionStream() {
    // The fourth argument of appendAulFrame counts samples over all channels, so four stereo
    // samples make two frames. The file name holds 0xE9, a single Latin-1 byte that must come out
    // as the two bytes C3 A9, and the start is negative to show that the sign survives.
    std::vector<std::uint8_t> s;
    appendAucFrame(s, R"({"t":"ack","of":"hello","caps":["crumbs","stemSeq"]})");
    const std::int16_t mono[] = {1, -2, 32767};
    appendAulFrame(s, 1, 1, mono, 3);
    const std::int16_t stereo[] = {10, 20, 30, 40};
    appendAulFrame(s, 2, 2, stereo, 4, 0xdeadbeef);
    appendRcvFrame(s, 3, "caf\xe9.wav", -5);
    appendAppFrame(s, true);
    return s;
}

// Feeds the stream in one read and expects nothing left over, so it suits only streams that end on
// a frame boundary. The recorder is not cleared first; hand in a fresh one, or earlier events
// appear in the result.
std::vector<std::string> scanWhole(const std::vector<std::uint8_t>& stream, StreamDirection direction,
                                   Recorder& recorder) {
    FrameReceiver receiver(direction);
    receiver.feed(stream.data(), stream.size(), recorder);
    EXPECT_EQ(receiver.pendingBytes(), 0u);
    return recorder.events;
}

}  // namespace

TEST(FrameScanner, EveryCompanionFrameKindIsTakenOnce) {
    Recorder r;
    const auto events = scanWhole(companionStream(), StreamDirection::FromCompanion, r);
    const std::vector<std::string> expected = {
        R"(AUC {"t":"ack","of":"hello","caps":["crumbs","stemSeq"]})",
        "AUL v1 c1 f3 s 1 -2 32767",
        "AUL v2 c2 f2 s 10 20 30 40",
        "RCV slot3 'caf\xc3\xa9.wav' L8 at-5",
        "APP 1",
    };
    EXPECT_EQ(events, expected);
    EXPECT_EQ(r.resyncBytes, 0u);
}

TEST(FrameScanner, AnySplitIntoThreeReadsGivesTheSameFrames) {
    const auto stream = companionStream();
    Recorder whole;
    const auto expected = scanWhole(stream, StreamDirection::FromCompanion, whole);
    // The first cut visits every position and the second moves on from it in steps of three, so
    // cuts fall inside magics, lengths and payloads. Where a is 0 or b equals a, one of the reads
    // is empty, which must change nothing.
    for (std::size_t a = 0; a <= stream.size(); ++a) {
        for (std::size_t b = a; b <= stream.size(); b += 3) {
            Recorder r;
            FrameReceiver receiver(StreamDirection::FromCompanion);
            receiver.feed(stream.data(), a, r);
            receiver.feed(stream.data() + a, b - a, r);
            receiver.feed(stream.data() + b, stream.size() - b, r);
            ASSERT_EQ(r.events, expected) << "split at " << a << " and " << b;
            ASSERT_EQ(r.resyncBytes, 0u);
            ASSERT_EQ(receiver.pendingBytes(), 0u);
        }
    }
}

TEST(FrameScanner, GarbageBeforeAFrameIsSkippedByteByByte) {
    // The length 16 is given because the text starts with a zero byte, which would otherwise end
    // it at once. It is made of near misses: "RCV" and "APP" need a zero as their fourth byte and
    // here get an 'A', so no frame may start in it.
    std::vector<std::uint8_t> s = bytesOf(std::string("\x00\x01xyAUAUSRCVAPPA", 16));
    const std::size_t garbage = s.size();
    appendAppFrame(s, false);
    Recorder r;
    const auto events = scanWhole(s, StreamDirection::FromCompanion, r);
    EXPECT_EQ(events, std::vector<std::string>{"APP 0"});
    EXPECT_EQ(r.resyncBytes, garbage);
}

TEST(FrameScanner, FewerThanFourBytesWait) {
    Recorder r;
    FrameReceiver receiver(StreamDirection::FromCompanion);
    // No frame starts with "xyz", yet the bytes are held and not counted as skipped: the decision
    // needs four bytes.
    receiver.feed(reinterpret_cast<const std::uint8_t*>("xyz"), 3, r);
    EXPECT_EQ(receiver.pendingBytes(), 3u);
    EXPECT_EQ(r.resyncBytes, 0u);
}

TEST(FrameScanner, AucLengthLimits) {
    struct Case {
        std::uint8_t version;
        std::uint32_t n;
        bool accepted;
    };
    // Both ends of the accepted range, 1 and 262,144, stand beside the first refused values, 0 and
    // 262,145. The last two cases have a valid length, so only the version can be the reason for
    // refusal.
    const Case cases[] = {
        {1, 1, true}, {1, 262'144, true}, {1, 0, false}, {1, 262'145, false}, {2, 5, false}, {0, 5, false},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> s = aucHeader(c.version, c.n);
        // A refused header gets no payload, so the APP frame follows its eight bytes directly. It
        // is found only if the scanner steps on through the header and does not jump ahead by the
        // declared length.
        if (c.accepted)
            s.resize(s.size() + c.n, 'x');
        appendAppFrame(s, true);  // the next frame, found after the resync
        Recorder r;
        const auto events = scanWhole(s, StreamDirection::FromCompanion, r);
        if (c.accepted) {
            ASSERT_EQ(events.size(), 2u) << c.n;
            // The event is "AUC " plus the payload, hence 4 more than n.
            EXPECT_EQ(events[0].size(), 4 + c.n);
            EXPECT_EQ(r.resyncBytes, 0u);
        } else {
            EXPECT_EQ(events, (std::vector<std::string>{"BAD AUC", "APP 1"})) << c.n;
            // The eighth byte is the one at which the header was refused; it is reported as the
            // bad header and not as resync.
            EXPECT_EQ(r.resyncBytes, 7u);  // the rest of the refused header
        }
    }
}

TEST(FrameScanner, AulHeaderLimitsAndChannelCounts) {
    // N below 8 or above 4 MiB, or a version other than 1 and 2: bad header.
    for (auto [version, n] : {std::pair{1, 7u}, {2, 4'194'305u}, {3, 16u}}) {
        std::vector<std::uint8_t> s = {'A', 'U', 'L', std::uint8_t(version), 0, 0, 0, 0};
        storeU32(s.data() + 4, n);
        Recorder r;
        // The receiver is used directly because scanWhole expects no pending bytes, and here the
        // last three bytes of the refused header are still waiting.
        FrameReceiver receiver(StreamDirection::FromCompanion);
        receiver.feed(s.data(), s.size(), r);
        EXPECT_EQ(r.events, std::vector<std::string>{"BAD AUL"});
    }
    const std::int16_t six[] = {1, 2, 3, 4, 5, 6};
    struct Case {
        std::uint16_t channels;
        std::size_t samples;
        const char* expected;
    };
    const Case cases[] = {
        {0, 3, "AUL v2 c1 f3 s 1 2 3"},  // 0 channels means mono
        {3, 6, "AUL v2 c3 f2 s 1 2 3 4 5 6"},
        {3, 5, "AUL v2 c3 f1 s 1 2 3 4 5"},  // a partial frame is not a frame
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> s;
        appendAulFrame(s, 2, c.channels, six, c.samples);
        Recorder r;
        EXPECT_EQ(scanWhole(s, StreamDirection::FromCompanion, r), std::vector<std::string>{c.expected});
    }
    // N = 9: one odd byte, no whole sample.
    std::vector<std::uint8_t> odd = {'A', 'U', 'L', 2, 9, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0x7f};
    Recorder r;
    // N counts everything after the first eight bytes: 8 more bytes of header and 1 of audio, 17
    // in all. The odd byte yields no sample but belongs to the frame, so it must be neither left
    // pending nor skipped as garbage.
    EXPECT_EQ(scanWhole(odd, StreamDirection::FromCompanion, r), std::vector<std::string>{"AUL v2 c2 f0 s"});
}

TEST(FrameScanner, RcvNameStopsAtAZeroByteButTheFrameKeepsItsLength) {
    std::vector<std::uint8_t> s;
    // The explicit length 9 keeps the zero byte and "junk" in the name. The frame is 4 magic
    // bytes, the slot, the length, 9 name bytes and an 8-byte start. If the scanner advanced by
    // the shortened name, it would land inside the frame and miss the APP frame behind it.
    appendRcvFrame(s, 0, std::string_view("take\0junk", 9), 48000);
    EXPECT_EQ(s.size(), 14u + 9u);
    appendAppFrame(s, false);
    Recorder r;
    EXPECT_EQ(scanWhole(s, StreamDirection::FromCompanion, r),
              (std::vector<std::string>{"RCV slot0 'take' L9 at48000", "APP 0"}));
    EXPECT_EQ(r.resyncBytes, 0u);
}

TEST(FrameScanner, StrayStemFramesAreGarbageToThePlugin) {
    std::vector<float> samples(8, 0.0f);
    std::vector<std::uint8_t> s;
    appendAusFrame(s, {"stem", 48000, 4, 2, -1, makeSequenceWord(7, false, false)}, samples.data());
    const std::size_t stem = s.size();
    appendAppFrame(s, true);
    Recorder r;
    EXPECT_EQ(scanWhole(s, StreamDirection::FromCompanion, r), std::vector<std::string>{"APP 1"});
    // The whole stem frame is skipped as garbage: 29 + 4 + 32 = 65 bytes. The APP frame behind it
    // makes sure none of them stay pending.
    EXPECT_EQ(r.resyncBytes, stem);
}

TEST(FrameScanner, StemFramesFromThePlugin) {
    const std::string id64(64, 's');
    std::vector<float> samples(2 * 512, 0.25f);
    std::vector<std::uint8_t> s;
    ASSERT_TRUE(appendAusFrame(s, {id64, 48000, 512, 2, 1024, makeSequenceWord(5, true, true)}, samples.data()));
    // 29 fixed bytes, 64 of id and 512 × 2 samples of 4 bytes: 29 + 64 + 4,096 = 4,189.
    EXPECT_EQ(s.size(), 4189u);
    StemSequence sequence;
    ASSERT_TRUE(readStemSequence(s.data(), s.size(), sequence));
    // Ahead of the word lie 5 bytes up to the id, the id itself, three 4-byte fields and an 8-byte
    // position, so it starts at 25 plus the id length.
    EXPECT_EQ(sequence.wordOffset, 25u + 64u);
    EXPECT_EQ(sequence.word, makeSequenceWord(5, true, true));
    appendAucFrame(s, R"({"t":"heartbeat"})");
    Recorder r;
    EXPECT_EQ(scanWhole(s, StreamDirection::FromPlugin, r),
              (std::vector<std::string>{"AUS " + id64 + " f512 c2 len4189 seq5", R"(AUC {"t":"heartbeat"})"}));
}

TEST(FrameScanner, BadStemHeadersFromThePlugin) {
    // Makes just the stem header, 29 bytes plus the id, without samples. The id, rate, position
    // and sequence word stay zero; frame count and channels sit 4 and 8 bytes after the id.
    auto frame = [](std::uint8_t version, std::uint8_t idLength, std::uint32_t frames, std::uint32_t channels) {
        std::vector<std::uint8_t> s(5 + idLength + 24, 0);
        std::memcpy(s.data(), "AUS", 3);
        s[3] = version;
        s[4] = idLength;
        storeU32(s.data() + 5 + idLength + 4, frames);
        storeU32(s.data() + 5 + idLength + 8, channels);
        return s;
    };
    // In order: wrong version, empty id, id of 65 bytes, three channels, and a frame that is too
    // long. Each case breaks one rule only, so a check that goes missing shows up as its own
    // failure.
    const std::vector<std::vector<std::uint8_t>> bad = {
        frame(2, 4, 1, 1), frame(1, 0, 1, 1),     frame(1, 65, 1, 1),
        frame(1, 4, 1, 3), frame(1, 4, 65536, 2),  // 29 + 4 + 524,288 bytes: above the limit
    };
    for (const auto& s : bad) {
        Recorder r;
        FrameReceiver receiver(StreamDirection::FromPlugin);
        receiver.feed(s.data(), s.size(), r);
        ASSERT_FALSE(r.events.empty());
        // Only the first event is compared; what the scanner does with the bytes left after the
        // refusal is not part of this test.
        EXPECT_EQ(r.events.front(), "BAD AUS");
    }
    // The largest frame that fits is fine: 29 + 1 + 4 × 131,064 = 524,286 bytes.
    std::vector<std::uint8_t> largest = frame(1, 1, 131'064, 1);
    largest.resize(524'286, 0);
    Recorder r;
    EXPECT_EQ(scanWhole(largest, StreamDirection::FromPlugin, r).size(), 1u);
}

TEST(FrameBuilders, RefuseOutOfRangeInput) {
    std::vector<std::uint8_t> out;
    EXPECT_FALSE(appendAucFrame(out, ""));
    EXPECT_FALSE(appendAucFrame(out, std::string(262'145, 'x')));
    EXPECT_TRUE(appendAucFrame(out, std::string(262'144, 'x')));
    // The size also shows that the two refused calls before it appended nothing.
    EXPECT_EQ(out.size(), 8u + 262'144u);
    out.clear();
    // The sample pointer is null in these calls, so a builder has to refuse on the id or the
    // channel count before it reads any sample.
    EXPECT_FALSE(appendAusFrame(out, {"", 48000, 1, 2, -1, 0}, nullptr));
    EXPECT_FALSE(appendAusFrame(out, {std::string(65, 'x'), 48000, 1, 2, -1, 0}, nullptr));
    EXPECT_FALSE(appendAusFrame(out, {"x", 48000, 1, 3, -1, 0}, nullptr));
    EXPECT_FALSE(appendRcvFrame(out, 0, std::string(256, 'x'), 0));
    EXPECT_TRUE(out.empty());
    std::uint8_t small[8];
    // Two payload bytes need a buffer of 10, so with 8 the function reports 0 bytes written.
    EXPECT_EQ(writeAucFrame(small, sizeof small, "{}"), 0u);
}

// Every frame kind written out by hand from the wire tables, byte by byte, so
// a field-order mistake in a builder cannot be mirrored by the parser it feeds:
// each array must scan to the expected event and equal what the builder makes.
TEST(FrameScanner, HandWrittenFramesOfEveryKind) {
    // The built bytes start out empty and are filled in after the table. The builders' results are
    // not checked there: a refusal leaves the vector empty and the byte comparison fails.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        StreamDirection direction;
        std::string event;
        std::vector<std::uint8_t> built;
    };
    const std::int16_t mono[] = {1, -2, 32767};
    const std::int16_t stereo[] = {10, 20, 30, -40};
    const float stem[] = {1.0f, -0.5f};
    std::vector<Case> cases = {
        {"RCV",
         {'R', 'C', 'V', 0x00,                              // magic and zero byte
          0x02,                                             // receive slot
          0x05,                                             // L
          'a', '.', 'w', 'a', 'v',                          // file name
          0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01},  // start 0x0102030405060708
         StreamDirection::FromCompanion,
         "RCV slot2 'a.wav' L5 at72623859790382856",
         {}},
        {"APP linked", {'A', 'P', 'P', 0x00, 0x01}, StreamDirection::FromCompanion, "APP 1", {}},
        {"APP not linked", {'A', 'P', 'P', 0x00, 0x00}, StreamDirection::FromCompanion, "APP 0", {}},
        {"AUL version 1",
         {'A', 'U', 'L', 0x01, 0x0E, 0x00, 0x00, 0x00,  // N = 8 + 3 samples × 2
          0xEF, 0xBE, 0xAD, 0xDE,                       // the companion's value
          0x01, 0x00, 0xFE, 0xFF, 0xFF, 0x7F},          // 1, -2, 32767
         StreamDirection::FromCompanion,
         "AUL v1 c1 f3 s 1 -2 32767",
         {}},
        {"AUL version 2",
         {'A',  'U',  'L',  0x02, 0x10, 0x00, 0x00, 0x00,   // N = 8 + 4 samples × 2
          0xEF, 0xBE, 0xAD, 0xDE,                           // the companion's value
          0x02, 0x00,                                       // C = 2
          0x00, 0x00,                                       // reserved
          0x0A, 0x00, 0x14, 0x00, 0x1E, 0x00, 0xD8, 0xFF},  // 10, 20, 30, -40
         StreamDirection::FromCompanion,
         "AUL v2 c2 f2 s 10 20 30 -40",
         {}},
        {"AUC",
         {'A', 'U', 'C', 0x01, 0x0B, 0x00, 0x00, 0x00,  // N = 11
          '{', '"', 't', '"', ':', '"', 'a', 'c', 'k', '"', '}'},
         StreamDirection::FromCompanion,
         R"(AUC {"t":"ack"})",
         {}},
        {"AUS",
         {'A',  'U',  'S',  0x01, 0x02, 'a',  'b',          // L and stem id
          0x80, 0xBB, 0x00, 0x00,                           // 48000 Hz
          0x01, 0x00, 0x00, 0x00,                           // F = 1
          0x02, 0x00, 0x00, 0x00,                           // C = 2
          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,   // no host position
          0x59, 0x00, 0x00, 0x00,                           // sequence 5, present, recording
          0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xBF},  // 1.0, -0.5
         StreamDirection::FromPlugin,
         "AUS ab f1 c2 len39 seq5",
         {}},
    };
    // The index ties each builder call to its row, so a row added or moved in the table means
    // these numbers must change too.
    appendRcvFrame(cases[0].built, 2, "a.wav", 0x0102030405060708);
    appendAppFrame(cases[1].built, true);
    appendAppFrame(cases[2].built, false);
    appendAulFrame(cases[3].built, 1, 1, mono, 3, 0xDEADBEEF);
    appendAulFrame(cases[4].built, 2, 2, stereo, 4, 0xDEADBEEF);
    appendAucFrame(cases[5].built, R"({"t":"ack"})");
    appendAusFrame(cases[6].built, {"ab", 48000, 1, 2, -1, makeSequenceWord(5, false, true)}, stem);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        EXPECT_EQ(scanWhole(c.bytes, c.direction, r), std::vector<std::string>{c.event});
        EXPECT_EQ(r.resyncBytes, 0u);
        EXPECT_EQ(c.built, c.bytes);
    }
    // Any non-zero APP byte means linked.
    Recorder r;
    EXPECT_EQ(scanWhole({'A', 'P', 'P', 0x00, 0x7F}, StreamDirection::FromCompanion, r),
              std::vector<std::string>{"APP 1"});
    // The sequence word of the hand-written stem frame sits at 25 + L.
    StemSequence sequence;
    ASSERT_TRUE(readStemSequence(cases[6].bytes.data(), cases[6].bytes.size(), sequence));
    EXPECT_EQ(sequence.wordOffset, 27u);
    // 0x59 is 5 × 16 + 9: the sequence number sits above the low four bits, which hold the flags.
    EXPECT_EQ(sequence.word, 0x59u);
}

// The largest AUL length is a header the scanner waits on, not a bad one.
TEST(FrameScanner, AulLengthOfFourMebibytesWaitsForItsBytes) {
    std::vector<std::uint8_t> s = {'A', 'U', 'L', 0x02, 0x00, 0x00, 0x40, 0x00};  // N = 4,194,304
    Recorder r;
    FrameReceiver receiver(StreamDirection::FromCompanion);
    receiver.feed(s.data(), s.size(), r);
    EXPECT_TRUE(r.events.empty());
    // Only 8 of the 4,194,312 bytes this frame would take are here, so they must stay pending and
    // raise no event.
    EXPECT_EQ(receiver.pendingBytes(), s.size());
}
