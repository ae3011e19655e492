// The pure parts of the worker: request parsing, the FLAC bundle and the
// sample conversions.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "codec-worker/FlacBundle.h"
#include "codec-worker/Pcm.h"
#include "codec-worker/Request.h"

namespace ravelto::codec_worker {
namespace {

// Checks the worker's pure functions by feeding them small hand-built buffers and comparing exact
// results. The request tests fix the accepted body length at 15 to 33554432 bytes, the
// little-endian header fields and the limits on bits and frames. The bundle tests build their
// input with bundleBytes and then cut, extend or patch it to reach one edge at a time. The sample
// tests pin rounding, clamping and byte order between floats and 24-bit samples, and the shape of
// the fade.
TEST(CodecWorkerRequest, LengthBounds) {
    EXPECT_FALSE(requestLengthValid(0));
    EXPECT_FALSE(requestLengthValid(14));
    EXPECT_TRUE(requestLengthValid(15));
    EXPECT_TRUE(requestLengthValid(33554432));
    EXPECT_FALSE(requestLengthValid(33554433));
}

TEST(CodecWorkerRequest, HeaderFieldsAreLittleEndian) {
    // The header takes 15 bytes: type 1, id 4, channels 1, bits 1, rate 4, frames 4. So 80 BB 00
    // 00 reads as 0xBB80 = 48000 and C0 03 00 00 as 0x03C0 = 960, and the last two bytes are
    // payload.
    const std::vector<std::uint8_t> body = {6,    0x78, 0x56, 0x34, 0x12, 2,    24,   0x80, 0xBB,
                                            0x00, 0x00, 0xC0, 0x03, 0x00, 0x00, 0xAA, 0xBB};
    const auto request = parseRequestBody(body);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->header.type, 6);
    EXPECT_EQ(request->header.id, 0x12345678u);
    EXPECT_EQ(request->header.channels, 2);
    EXPECT_EQ(request->header.bits, 24);
    EXPECT_EQ(request->header.sampleRate, 48000u);
    EXPECT_EQ(request->header.frames, 960u);
    ASSERT_EQ(request->payload.size(), 2u);
    EXPECT_EQ(request->payload[0], 0xAA);

    // A body that ends with the header is valid and has an empty payload; one byte less is
    // refused.
    EXPECT_TRUE(parseRequestBody(Bytes(body.data(), 15))->payload.empty());
    EXPECT_FALSE(parseRequestBody(Bytes(body.data(), 14)));
}

TEST(CodecWorkerRequest, CommonCheck) {
    struct Case {
        std::uint8_t bits;
        std::uint32_t frames;
        bool passes;
    };
    // The last two cases keep a valid frame count, so only their bit depth can fail them.
    for (const Case c : {Case{24, 1, true}, Case{24, 8192, true}, Case{24, 0, false}, Case{24, 8193, false},
                         Case{16, 960, false}, Case{32, 960, false}}) {
        RequestHeader header;
        header.bits = c.bits;
        header.frames = c.frames;
        EXPECT_EQ(passesCommonCheck(header), c.passes) << int(c.bits) << " bits, " << c.frames << " frames";
    }
}

// Lays out a bundle: 16-bit cookie length, cookie, 32-bit PCM byte count, 16-bit packet count,
// then each packet behind its 32-bit size. The declared count is separate from the sizes, so a
// test can announce packets that are not there.
std::vector<std::uint8_t> bundleBytes(std::uint16_t cookieLength, std::uint16_t packetCount,
                                      const std::vector<std::uint32_t>& packetSizes) {
    std::vector<std::uint8_t> out;
    out.reserve(16 + cookieLength + 8 * packetSizes.size());
    appendU16(out, cookieLength);
    out.insert(out.end(), cookieLength, 0xC0);
    appendU32(out, 6);
    appendU16(out, packetCount);
    for (std::uint32_t size : packetSizes) {
        appendU32(out, size);
        out.insert(out.end(), size, 0xAB);
    }
    return out;
}

TEST(CodecWorkerBundle, Parsing) {
    const auto round = parseFlacBundle(bundleBytes(3, 2, {5, 1}));
    ASSERT_TRUE(round);
    EXPECT_EQ(round->cookie.size(), 3u);
    // The 6 is the constant bundleBytes writes; that the packets also add up to 5 + 1 = 6 plays no
    // part.
    EXPECT_EQ(round->pcmBytes, 6u);
    ASSERT_EQ(round->packets.size(), 2u);
    EXPECT_EQ(round->packets[0].size(), 5u);
    EXPECT_EQ(round->packets[1].size(), 1u);

    // A packet count outside 1..64 is reported, not walked.
    EXPECT_TRUE(parseFlacBundle(bundleBytes(0, 0, {}))->packets.empty());
    EXPECT_TRUE(parseFlacBundle(bundleBytes(0, 65, {1}))->packets.empty());
    // The cookie may fill everything but the fixed eight bytes.
    auto cookieAtLimit = bundleBytes(4, 0, {});
    // The bundle is 2 + 4 + 4 + 2 = 12 bytes, so a cookie of 4 just fits beside the fixed eight.
    // Patching the low length byte to 5 asks for 13.
    EXPECT_TRUE(parseFlacBundle(cookieAtLimit));
    cookieAtLimit[0] = 5;
    EXPECT_FALSE(parseFlacBundle(cookieAtLimit));

    EXPECT_FALSE(parseFlacBundle(bundleBytes(0, 2, {3})));  // second packet missing
    // The packet announces three bytes and two remain.
    auto overrun = bundleBytes(0, 1, {3});
    overrun.pop_back();
    EXPECT_FALSE(parseFlacBundle(overrun));
    // Bytes after the last declared packet are tolerated, unlike missing ones.
    auto trailing = bundleBytes(0, 1, {3});
    trailing.push_back(9);
    EXPECT_TRUE(parseFlacBundle(trailing));
    EXPECT_FALSE(parseFlacBundle(std::vector<std::uint8_t>(7, 0)));
}

TEST(CodecWorkerSamples, FloatToWire) {
    struct Case {
        float in;
        std::int32_t out;
    };
    // Half of one 24-bit step. The table expects it to round away from zero in both directions;
    // truncating or rounding to even would give 0.
    const float half = 0.5f / 8388608.0f;
    // Full scale is lopsided: 1.0 scales to 8388608, one more than 24 bits can hold, and is
    // clamped, while -1.0 fits exactly. NaN has no order to clamp by and must become silence.
    for (const Case c :
         {Case{1.0f, 8388607}, Case{-1.0f, -8388608}, Case{0.0f, 0}, Case{half, 1}, Case{-half, -1},
          Case{2.0f, 8388607}, Case{-2.0f, -8388608}, Case{std::numeric_limits<float>::infinity(), 8388607},
          Case{-std::numeric_limits<float>::infinity(), -8388608}, Case{std::numeric_limits<float>::quiet_NaN(), 0}}) {
        EXPECT_EQ(floatToSample24(c.in), c.out) << c.in;
    }
    std::vector<std::uint8_t> wire;
    appendFloatsAsWire(wire, std::vector<float>{1.0f, -1.0f});
    EXPECT_EQ(wire, (std::vector<std::uint8_t>{0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80}));
}

TEST(CodecWorkerSamples, WireToFloat) {
    // Three bytes a sample, low byte first, in two's complement: FF FF FF must be sign-extended to
    // -1, not read as 16777215.
    const std::vector<std::uint8_t> wire = {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0xFF};
    std::vector<float> samples(4);
    wireToFloat(wire, samples);
    EXPECT_EQ(samples[0], -1.0f);
    EXPECT_EQ(samples[1], 8388607.0f / 8388608.0f);
    EXPECT_EQ(samples[2], 1.0f / 8388608.0f);
    EXPECT_EQ(samples[3], -1.0f / 8388608.0f);
}

TEST(CodecWorkerSamples, FadeOut) {
    // One stereo frame. Frame n of the fade has gain 1 - (n + 1) / 120, so frame 0 is already one
    // step down, frame 59 is at one half and frame 119 at zero; the other 840 frames stay silent.
    const std::vector<float> last = {0.9f, -0.6f};
    const std::vector<float> fade = fadeOutFrom(last, 960);
    ASSERT_EQ(fade.size(), 1920u);
    EXPECT_FLOAT_EQ(fade[0], 0.9f * (1.0f - 1.0f / 120.0f));
    EXPECT_FLOAT_EQ(fade[1], -0.6f * (1.0f - 1.0f / 120.0f));
    EXPECT_FLOAT_EQ(fade[2 * 59], 0.9f * 0.5f);
    EXPECT_EQ(fade[2 * 119], 0.0f) << "the ramp reaches zero on its last frame";
    for (std::size_t i = 2 * 119; i < fade.size(); ++i)
        ASSERT_EQ(fade[i], 0.0f);
}

}  // namespace
}  // namespace ravelto::codec_worker
