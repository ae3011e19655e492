// Opus streams, calibration and the capabilities report through the real
// worker.

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>

#include "codec-worker/tests/ProtocolFixtures.h"
#include "codec-worker/tests/WorkerExitCheck.h"

namespace ravelto::codec_worker::testing {
namespace {

// Request type numbers, sent in the first field of RequestFields.
constexpr std::uint8_t kCapabilities = 3;
constexpr std::uint8_t kOpen = 4;
constexpr std::uint8_t kEncode = 5;
constexpr std::uint8_t kDecode = 6;
constexpr std::uint8_t kClose = 7;
// Direction byte of an open payload. Any other value has to be refused, which OpenRejections tries
// with 2.
constexpr std::uint8_t kEncoder = 0;
constexpr std::uint8_t kDecoder = 1;

// Resumes the search one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t countOf(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

// Captures the raw text after the key's colon up to the next comma or closing brace, so
// {"opusMode":2,"x":1} gives "2" for opusMode. That suits numbers and booleans; a quoted string
// would keep its quotes and a nested value would be cut short. A missing key gives "", on which
// std::stoi and std::stod throw.
std::string jsonValue(const std::string& json, const std::string& key) {
    std::smatch match;
    const std::regex pattern("\"" + key + "\":([^,}]*)");
    return std::regex_search(json, match, pattern) ? match[1].str() : "";
}

// Googletest builds a new fixture object for each TEST_F, so every test talks to its own worker
// process and stream ids can be reused between tests. The helpers number their requests from
// nextId_ and return the reply as it came, leaving the check of its status to the test.
class CodecWorkerOpus : public ::testing::Test {
protected:
    // A failed ASSERT here makes googletest skip the test body, but TearDown still runs.
    void SetUp() override { ASSERT_TRUE(worker_.started()) << "worker did not announce READY"; }
    void TearDown() override { expectCleanExit(worker_); }

    std::optional<WorkerReply> open(std::uint32_t stream, std::uint8_t channels, std::uint8_t direction,
                                    std::uint32_t bitRate) {
        return worker_.call(opusFields(kOpen, ++nextId_, channels), openPayload(stream, direction, bitRate));
    }
    std::optional<WorkerReply> encode(std::uint32_t stream, std::uint8_t channels, const ByteVector& pcm) {
        return worker_.call(opusFields(kEncode, ++nextId_, channels), encodePayload(stream, pcm));
    }
    std::optional<WorkerReply> decode(std::uint32_t stream, std::uint8_t channels, bool lost,
                                      const ByteVector& packet) {
        return worker_.call(opusFields(kDecode, ++nextId_, channels), decodePayload(stream, lost, packet));
    }
    // The payload is just the 4-byte stream id. The channel count of 2 is a filler, since close
    // does not compare it with the stream.
    std::optional<WorkerReply> close(std::uint32_t stream) {
        ByteVector payload;
        putU32(payload, stream);
        return worker_.call(opusFields(kClose, ++nextId_, 2), payload);
    }
    std::string capabilities() {
        const auto reply = worker_.call(RequestFields{kCapabilities, ++nextId_, 2, 24, 48000, 1});
        // No reply and a refused request both come back as "", so a caller has to check for an
        // empty string before it trusts a comparison.
        if (!reply || !reply->ok())
            return "";
        return std::string(reply->payload.begin(), reply->payload.end());
    }
    // Encodes one 20 ms block and returns its packets.
    std::vector<ByteVector> encodeBlock(std::uint32_t stream, std::uint8_t channels, const ByteVector& pcm) {
        const auto reply = encode(stream, channels, pcm);
        if (!reply || !reply->ok())
            return {};
        // A refused block and an unreadable reply both end up as an empty list, so callers count
        // the packets or the decoded samples to notice a failure.
        return readEncodeReply(reply->payload).value_or(std::vector<ByteVector>{});
    }

    WorkerProcess worker_{CODEC_WORKER_PATH};
    // Raised before use, so the first request has id 1. Tests that build their own fields pick ids
    // by hand.
    std::uint32_t nextId_ = 0;
};

TEST_F(CodecWorkerOpus, CapabilitiesCalibrateOnce) {
    const std::string first = capabilities();
    // This copy has to be taken between the two requests: it is the baseline that shows whether
    // the second report logged anything more.
    const std::string log = worker_.errorOutput();
    const std::string second = capabilities();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first, second);
    EXPECT_EQ(log, worker_.errorOutput()) << "the second report logged again";

    // Exactly one line per channel count: zero would mean a calibration was left out, two that it
    // ran again.
    EXPECT_EQ(countOf(log, "[codec-worker] opus ch=2 priming="), 1u) << log;
    EXPECT_EQ(countOf(log, "[codec-worker] opus ch=1 priming="), 1u) << log;
    EXPECT_EQ(countOf(log, "[codec-worker] opus encoder: "), 1u) << log;
    EXPECT_NE(log.find("(2 = RESTRICTED_LOWDELAY)"), std::string::npos) << log;
    EXPECT_NE(log.find("lows FLAT"), std::string::npos) << log;

    // rfind with position 0 can match only at the very start, so this checks a prefix and pins the
    // order of the leading keys as well as their values.
    EXPECT_EQ(first.rfind("{\"flac\":true,\"opus\":true,\"opusFramesPerPacket\":960,\"opusSampleRate\":48000,", 0), 0u)
        << first;
    EXPECT_EQ(jsonValue(first, "opusMode"), "2");
    EXPECT_EQ(jsonValue(first, "opusLowsFlat"), "true");
    EXPECT_LE(std::fabs(std::stod(jsonValue(first, "opusLowGain30"))), 1.0);
    // Restricted low delay: the look-ahead is 2.5 ms, and the impulse comes out there.
    EXPECT_EQ(jsonValue(first, "opusPriming"), "120");
    EXPECT_EQ(jsonValue(first, "opusPrimingMono"), "120");
    // The measured alignment may be off by up to 8 frames, so 112 to 128 pass, while the priming
    // above has to match exactly.
    EXPECT_NEAR(std::stoi(jsonValue(first, "opusAlignStereo")), 120, 8);
    EXPECT_NEAR(std::stoi(jsonValue(first, "opusAlignMono")), 120, 8);
}

// Starts its own worker instead of using the fixture, because the environment variable has to be
// handed over when the process is created.
TEST(CodecWorkerVoiceMode, ApplicationModeOffKeepsTheDefault) {
    WorkerProcess worker(CODEC_WORKER_PATH, {{"RV_OPUS_APLC", "off"}});
    ASSERT_TRUE(worker.started());
    // Declared after the worker and therefore destroyed before it, also when an ASSERT leaves the
    // test early.
    const CleanExitCheck cleanExit{worker};
    const auto reply = worker.call(RequestFields{kCapabilities, 1, 2, 24, 48000, 1});
    ASSERT_TRUE(reply && reply->ok());
    const std::string json(reply->payload.begin(), reply->payload.end());
    EXPECT_EQ(jsonValue(json, "opusMode"), "0") << "voice mode reads back as 0";
    // Voice mode high-passes the lows, and the 30 Hz test notices.
    EXPECT_EQ(jsonValue(json, "opusLowsFlat"), "false");
    // The default mode has to stay within 1.0 of zero, so a value below -1.0 lies outside the band
    // that counts as flat there.
    EXPECT_LT(std::stod(jsonValue(json, "opusLowGain30")), -1.0);
    const std::string log = worker.errorOutput();
    EXPECT_NE(log.find("lows NOT FLAT (high-passed)"), std::string::npos) << log;
    EXPECT_EQ(log.find("NOT applied"), std::string::npos) << "nothing was requested, so nothing failed";
}

// Tries both limits and their nearest neighbours: 6000 and 510000 open, 5999 and 510001 do not.
// Stream 1 is not closed between the cases, so the second accepted open replaces the first.
TEST_F(CodecWorkerOpus, EncoderBitRateBounds) {
    struct Case {
        std::uint32_t bitRate;
        bool opens;
    };
    // Read from the capabilities report first, so that the open reply can be held against it: both
    // have to give the same alignment.
    const std::int32_t align = std::stoi(jsonValue(capabilities(), "opusAlignStereo"));
    for (const Case c :
         {Case{5999, false}, Case{6000, true}, Case{510000, true}, Case{510001, false}, Case{0, false}}) {
        SCOPED_TRACE(c.bitRate);
        const auto reply = open(1, 2, kEncoder, c.bitRate);
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->ok(), c.opens);
        if (!c.opens)
            continue;
        const auto fields = readOpenReply(reply->payload);
        ASSERT_TRUE(fields);
        EXPECT_EQ(fields->framesPerPacket, 960u);
        // The rate has to come back exactly as requested, without rounding or clamping.
        EXPECT_EQ(fields->bitrate, c.bitRate);
        EXPECT_EQ(fields->cbr, 1);
        EXPECT_EQ(fields->priming, 120u);
        // 1275 bytes is what one 20 ms packet needs at the top rate: 510000 * 0.02 / 8 = 1275.
        EXPECT_GE(fields->maxPacketBytes, 1275u);
        EXPECT_EQ(fields->align, align);
    }
}

TEST_F(CodecWorkerOpus, DecoderIgnoresBitRate) {
    // A bit rate of 0 is refused for an encoder, so this open can succeed only if the direction is
    // taken into account.
    const auto reply = open(9, 1, kDecoder, 0);
    ASSERT_TRUE(reply && reply->ok());
    const auto fields = readOpenReply(reply->payload);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->bitrate, 0u);
    EXPECT_EQ(fields->maxPacketBytes, 0u);
    EXPECT_EQ(fields->priming, 120u) << "a decoder reports the calibration encoder's priming";
}

// Each case departs from a valid open request in a single point, so a refusal can be put down to
// that point. The requests are built by hand because the open() helper cannot express a wrong
// length, rate or frame count.
TEST_F(CodecWorkerOpus, OpenRejections) {
    struct Case {
        const char* what;
        RequestFields fields;
        ByteVector payload;
    };
    const ByteVector good = openPayload(3, kEncoder, 64000);
    // A valid open payload has 9 bytes (4 id, 1 direction, 4 bit rate), so 8 and 10 miss it by one
    // on either side.
    ByteVector shortPayload = good;
    shortPayload.resize(8);
    ByteVector longPayload = good;
    longPayload.resize(10, 0);
    for (const Case& c : {Case{"direction 2", opusFields(kOpen, 1, 2), openPayload(3, 2, 64000)},
                          Case{"payload 8 bytes", opusFields(kOpen, 2, 2), shortPayload},
                          Case{"payload 10 bytes", opusFields(kOpen, 3, 2), longPayload},
                          Case{"rate 44100", RequestFields{kOpen, 4, 2, 24, 44100, 960}, good},
                          Case{"frames 480", RequestFields{kOpen, 5, 2, 24, 48000, 480}, good},
                          Case{"three channels", opusFields(kOpen, 6, 3), good}}) {
        SCOPED_TRACE(c.what);
        const auto reply = worker_.call(c.fields, c.payload);
        // A refusal still has to be answered, and the same worker has to go on to serve the next
        // case.
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 1);
    }
}

TEST_F(CodecWorkerOpus, ReopenReplacesAndCloseRemoves) {
    const ByteVector block = sinePcm(960, 2, 440.0, 48000, 0.3);
    ASSERT_TRUE(open(5, 2, kEncoder, 96000)->ok());
    ASSERT_EQ(encodeBlock(5, 2, block).size(), 1u);

    ASSERT_TRUE(open(5, 2, kDecoder, 0)->ok());  // same id, now a decoder
    // The encoder under id 5 is gone, so a block that was accepted a moment ago is now refused.
    EXPECT_EQ(encode(5, 2, block)->status, 1);
    // A lost-packet decode needs no packet data, which makes it a simple probe for whether a
    // decoder is open under this id.
    EXPECT_TRUE(decode(5, 2, true, {})->ok());

    EXPECT_TRUE(close(5)->ok());
    EXPECT_EQ(decode(5, 2, true, {})->status, 1);
    EXPECT_TRUE(close(5)->ok()) << "closing an id that is not open still succeeds";
    EXPECT_TRUE(close(123456)->ok());
    // Close takes exactly the 4-byte id, and only the common header check.
    EXPECT_EQ(worker_.call(RequestFields{kClose, 50, 2, 24, 48000, 1}, ByteVector{5, 0, 0})->status, 1);
    // Seven channels and a rate of 1 do not describe an Opus stream, yet close accepts them
    // because the payload has its 4 bytes.
    EXPECT_TRUE(worker_.call(RequestFields{kClose, 51, 7, 24, 1, 8192}, ByteVector{5, 0, 0, 0})->ok());
}

TEST_F(CodecWorkerOpus, StreamMustMatchDirectionAndChannels) {
    ASSERT_TRUE(open(1, 2, kEncoder, 128000)->ok());
    ASSERT_TRUE(open(2, 2, kDecoder, 0)->ok());
    const ByteVector stereo = sinePcm(960, 2, 440.0, 48000, 0.3);
    const ByteVector mono = sinePcm(960, 1, 440.0, 48000, 0.3);
    // A real packet is needed here, so that the decode refusals below come from the wrong stream
    // or channel count and not from bad data.
    const std::vector<ByteVector> packets = encodeBlock(1, 2, stereo);
    ASSERT_EQ(packets.size(), 1u);

    EXPECT_EQ(encode(1, 1, mono)->status, 1) << "mono block to a stereo encoder";
    EXPECT_EQ(encode(2, 2, stereo)->status, 1) << "encode to a decoder";
    EXPECT_EQ(encode(77, 2, stereo)->status, 1) << "encode to an id that is not open";
    EXPECT_EQ(decode(1, 2, false, packets[0])->status, 1) << "decode on an encoder";
    EXPECT_EQ(decode(2, 1, false, packets[0])->status, 1) << "mono decode on a stereo decoder";
    // The full payload is 4 + 960 * 2 * 3 = 5764 bytes; without its last byte it no longer holds
    // 960 whole stereo frames.
    ByteVector shortBlock = encodePayload(1, stereo);
    shortBlock.pop_back();
    EXPECT_EQ(worker_.call(opusFields(kEncode, 90, 2), shortBlock)->status, 1) << "block one byte short";
    // The packet refused twice above decodes on the matching stream, which shows that the packet
    // was good and that the refusals left the decoder usable.
    EXPECT_TRUE(decode(2, 2, false, packets[0])->ok());
}

TEST_F(CodecWorkerOpus, SineSurvivesEncodeAndDecode) {
    ASSERT_TRUE(open(1, 2, kEncoder, 128000)->ok());
    const auto decoderReply = open(2, 2, kDecoder, 0);
    ASSERT_TRUE(decoderReply && decoderReply->ok());
    const std::int32_t align = readOpenReply(decoderReply->payload)->align;

    constexpr std::uint32_t kBlocks = 50;
    // One second of audio: 50 * 960 = 48000 frames of 6 bytes (two channels, 3 bytes each).
    const ByteVector input = sinePcm(960 * kBlocks, 2, 440.0, 48000, 0.5);
    std::vector<std::int32_t> decoded;
    for (std::uint32_t b = 0; b < kBlocks; ++b) {
        const ByteVector block(input.begin() + std::ptrdiff_t(b) * 960 * 6,
                               input.begin() + std::ptrdiff_t(b + 1) * 960 * 6);
        for (const ByteVector& packet : encodeBlock(1, 2, block)) {
            const auto reply = decode(2, 2, false, packet);
            ASSERT_TRUE(reply && reply->ok());
            const auto frames = readDecodeReply(reply->payload, 2);
            ASSERT_TRUE(frames);
            EXPECT_EQ(frames->kind, 0);
            EXPECT_EQ(frames->frames, 960u);
            decoded.insert(decoded.end(), frames->samples.begin(), frames->samples.end());
        }
    }
    // Three input bytes make one sample, so 288000 bytes must give 96000 samples. This also
    // catches a refused block, for which the loop above simply has no packets to decode.
    ASSERT_EQ(decoded.size(), input.size() / 3);

    // decoded[n + align] is the input's frame n; skip the codec's start-up.
    double signal = 0.0;
    double noise = 0.0;
    // Starts 100 ms in (4800 frames) and stops align frames before the end, because the matching
    // output for the last input frames has not been decoded. With align 120 the last n is 47879.
    for (std::size_t n = 4800; n + std::size_t(align) < decoded.size() / 2; ++n) {
        for (std::size_t c = 0; c < 2; ++c) {
            const double x = getSample24(input, (n * 2 + c) * 3);
            const double y = decoded[(n + std::size_t(align)) * 2 + c];
            signal += x * x;
            noise += (y - x) * (y - x);
        }
    }
    // Both sides are on the 24-bit scale, so the ratio needs no scaling; 20 dB means the error
    // energy is a hundredth of the signal's. Alignment matters: 120 frames are 1.1 periods of 440
    // Hz, so comparing without the shift would leave the sine a tenth of a period out and miss the
    // limit.
    const double snrDb = 10.0 * std::log10(signal / noise);
    EXPECT_GT(snrDb, 20.0) << "aligned output should match the input closely";
}

TEST_F(CodecWorkerOpus, LostPacketsAlwaysGiveTwentyMilliseconds) {
    ASSERT_TRUE(open(1, 2, kEncoder, 128000)->ok());
    ASSERT_TRUE(open(2, 2, kDecoder, 0)->ok());

    // Before any audio there is nothing to conceal from: silence, twice over.
    for (int i = 0; i < 2; ++i) {
        const auto reply = decode(2, 2, true, {});
        ASSERT_TRUE(reply && reply->ok());
        const auto frames = readDecodeReply(reply->payload, 2);
        ASSERT_TRUE(frames);
        // Kind 0 marks a normally decoded packet, so a lost one has to report one of the other two
        // kinds. Which of them is left open.
        EXPECT_TRUE(frames->kind == 1 || frames->kind == 2);
        EXPECT_EQ(frames->frames, 960u);
        for (const std::int32_t s : frames->samples)
            ASSERT_EQ(s, 0);
    }

    for (std::uint32_t b = 0; b < 5; ++b) {
        // The last argument moves the sine's start on by one block each time, so the five blocks
        // join without a jump in phase.
        for (const ByteVector& packet : encodeBlock(1, 2, sinePcm(960, 2, 440.0, 48000, 0.5, b * 960))) {
            ASSERT_TRUE(decode(2, 2, false, packet)->ok());
        }
    }
    // A lost packet in a running stream: 960 frames of concealment; the
    // payload may still carry the lost packet's bytes.
    for (const ByteVector& extra : {ByteVector{}, ByteVector{0x12, 0x34}}) {
        const auto reply = decode(2, 2, true, extra);
        ASSERT_TRUE(reply && reply->ok());
        const auto frames = readDecodeReply(reply->payload, 2);
        ASSERT_TRUE(frames);
        EXPECT_TRUE(frames->kind == 1 || frames->kind == 2);
        EXPECT_EQ(frames->frames, 960u);
    }
    // Without the lost flag a packet is required.
    EXPECT_EQ(decode(2, 2, false, {})->status, 1);
    // Four bytes cannot even hold the flags.
    ByteVector idOnly;
    // A decode payload has a flags byte after the 4-byte id, so 5 bytes is the least it can have.
    putU32(idOnly, 2);
    EXPECT_EQ(worker_.call(opusFields(kDecode, 300, 2), idOnly)->status, 1);
}

TEST_F(CodecWorkerOpus, BadPacketFailsAndTheStreamRecovers) {
    ASSERT_TRUE(open(1, 1, kEncoder, 64000)->ok());
    ASSERT_TRUE(open(2, 1, kDecoder, 0)->ok());
    std::vector<ByteVector> packets;
    for (std::uint32_t b = 0; b < 4; ++b) {
        // Taken by non-const reference so that the packets can be moved out of the temporary list,
        // which lives until the loop ends.
        for (ByteVector& p : encodeBlock(1, 1, sinePcm(960, 1, 440.0, 48000, 0.5, b * 960)))
            packets.push_back(std::move(p));
    }
    // Guards the fixed indexes below: a refused block would leave fewer than four packets.
    ASSERT_EQ(packets.size(), 4u);
    ASSERT_TRUE(decode(2, 1, false, packets[0])->ok());
    ASSERT_TRUE(decode(2, 1, false, packets[1])->ok());

    // TOC byte of a code-3 packet with no frame count: invalid for any decoder.
    EXPECT_EQ(decode(2, 1, false, ByteVector{0x03})->status, 1);
    EXPECT_EQ(decode(2, 1, false, ByteVector(4097, 0x11))->status, 1) << "packet above 4096 bytes";
    EXPECT_NE(worker_.errorOutput().find("[codec-worker] opus decode failed: "), std::string::npos);

    // The next packet in sequence after the two refusals. It has to give a full block again
    // without the stream being reopened.
    const auto reply = decode(2, 1, false, packets[2]);
    ASSERT_TRUE(reply && reply->ok());
    EXPECT_EQ(readDecodeReply(reply->payload, 1)->frames, 960u);
}

// Neither stream is closed before the worker ends, and the exit code still has to be 0. TearDown
// then runs its own exit check on a process that has already finished.
TEST_F(CodecWorkerOpus, WorkerEndsWithOpenStreams) {
    ASSERT_TRUE(open(1, 2, kEncoder, 128000)->ok());
    ASSERT_TRUE(open(2, 1, kDecoder, 0)->ok());
    EXPECT_EQ(worker_.waitForExit(), 0);
}

}  // namespace
}  // namespace ravelto::codec_worker::testing
