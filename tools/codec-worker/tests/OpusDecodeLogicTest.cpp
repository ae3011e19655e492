// The decode request's handling of what a decoder returns, driven through a
// scripted converter: the codec behaviours that libopus never shows (failed
// concealment, short packets after start-up, full-scale output) still have to
// be answered correctly.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>

#include "codec-worker/Dispatch.h"
#include "codec-worker/OpusStream.h"

namespace ravelto::codec_worker {
namespace {

using platform::ConverterStatus;

// Answers each fill with the next scripted result: a frame count of
// constant-valued frames (or a failure status). Lost packets read the
// script as well, so a test decides what "concealment" yields.
class ScriptedDecoder final : public platform::AudioConverter {
public:
    // One scripted fill. frameValue also sets the channel count, so its size has to match the
    // stream's two channels whenever frames are to be written.
    struct Step {
        std::uint32_t frames = 960;
        std::vector<float> frameValue;  // one value per channel
        ConverterStatus status = platform::kConverterOk;
    };
    std::deque<Step> script;
    int resets = 0;
    int lostPacketsSeen = 0;

    ConverterStatus reset() override {
        ++resets;
        return platform::kConverterOk;
    }
    // Pulls one packet through the input callback, then plays the next step. The callback runs
    // before the script is consulted, so even a step that fails has consumed its packet, and a
    // packet description of zero bytes is counted as a lost packet.
    ConverterStatus fillComplexBuffer(platform::ConverterInputProc proc, void* user, std::uint32_t& ioPackets,
                                      platform::ConverterOutput& output, platform::PacketDescription*) override {
        std::uint32_t count = 1;
        platform::ConverterInput input;
        proc(count, input, user);
        if (count == 1 && input.packetDescriptions[0].dataByteSize == 0)
            ++lostPacketsSeen;
        // With the script used up, a default step applies: its frameValue is empty, so no samples
        // are written and the byte size is 0, although 960 frames may be reported.
        const Step step = script.empty() ? Step{} : script.front();
        if (!script.empty())
            script.pop_front();
        if (step.status != platform::kConverterOk) {
            ioPackets = 0;
            return step.status;
        }
        const std::size_t channels = step.frameValue.size();
        auto* out = static_cast<float*>(output.data);
        // On entry ioPackets is the room the caller offers; capping the step to it keeps the loop
        // below inside the output buffer.
        const std::uint32_t frames = std::min(step.frames, ioPackets);
        for (std::size_t i = 0; i < std::size_t(frames) * channels; ++i)
            out[i] = step.frameValue[i % channels];
        ioPackets = frames;
        output.byteSize = static_cast<std::uint32_t>(frames * channels * sizeof(float));
        // Returned with every fill that did not fail, even a full one. The tests expect status 0
        // from such fills, so the request handler has to look at the frames delivered and not only
        // at the status.
        return platform::statusCode("nmor");
    }
    ConverterStatus getPropertyInfo(platform::ConverterProperty, std::uint32_t&) override {
        return platform::kConverterPropertyNotSupported;
    }
    ConverterStatus getProperty(platform::ConverterProperty, std::uint32_t&, void*) override {
        return platform::kConverterPropertyNotSupported;
    }
    ConverterStatus setProperty(platform::ConverterProperty, std::uint32_t, const void*) override {
        return platform::kConverterPropertyNotSupported;
    }
};

// A reply taken apart. The defaults are a failure status and an impossible kind, so a failed
// decode cannot pass for a good one. In these tests kind 0 is a decoded packet, 1 is the codec's
// own concealment and 2 is the fade or silence used in its place.
struct Decoded {
    std::uint8_t status = 1;
    std::uint8_t kind = 0xFF;
    std::uint32_t frames = 0;
    std::vector<std::int32_t> samples;
};

class CodecWorkerDecodeLogic : public ::testing::Test {
protected:
    static constexpr std::uint32_t kStreamId = 42;

    // Puts a ready stream straight into gOpus, so no create request is needed. The raw pointer is
    // taken before ownership moves to the stream; it stays valid until TearDown destroys the
    // streams.
    void SetUp() override {
        auto stream = std::make_unique<OpusStream>();
        auto converter = std::make_unique<ScriptedDecoder>();
        decoder_ = converter.get();
        stream->converter = std::move(converter);
        stream->channels = 2;
        stream->lastFrame.assign(2, 0.0f);
        gOpus[kStreamId] = std::move(stream);
    }
    void TearDown() override { destroyAllOpusStreams(); }

    Decoded decode(bool lost) {
        // The 15-byte request header, little-endian: type 6, id 1, 2 channels, 24 bits, rate
        // 0xBB80 = 48000 and 0x03C0 = 960 frames.
        std::vector<std::uint8_t> body = {6, 1, 0, 0, 0, 2, 24, 0x80, 0xBB, 0, 0, 0xC0, 0x03, 0, 0};
        appendU32(body, kStreamId);
        body.push_back(lost ? 1 : 0);
        // A lost packet ends after the flag byte. Otherwise three bytes follow whose content does
        // not matter here, because the scripted decoder looks only at the packet size.
        if (!lost)
            body.insert(body.end(), {0xFC, 0xFF, 0xFE});
        const Reply reply = handleRequest(*parseRequestBody(body));
        Decoded d;
        d.status = reply.status;
        if (reply.status != 0)
            return d;
        d.kind = reply.payload.at(0);
        // The payload holds the kind in byte 0, the frame count in bytes 1 to 4, and 3-byte
        // samples from byte 5 on.
        d.frames = ByteReader::loadU32(reply.payload.data() + 1);
        for (std::size_t at = 5; at + 3 <= reply.payload.size(); at += 3) {
            const std::uint32_t u = reply.payload[at] | (reply.payload[at + 1] << 8) | (reply.payload[at + 2] << 16);
            // Moves bit 23 into the sign bit and shifts back to extend it: 0x800000 becomes
            // 0x80000000, then -8388608.
            d.samples.push_back(static_cast<std::int32_t>(u << 8) >> 8);
        }
        return d;
    }

    OpusStream& stream() { return *gOpus.at(kStreamId); }
    ScriptedDecoder* decoder_ = nullptr;
};

TEST_F(CodecWorkerDecodeLogic, FullScaleSamplesReachTheWireClamped) {
    // Scaling by 8388608 puts 1.0 one above the largest 24-bit value, so it must be clamped to
    // 8388607, while -1.0 fits exactly.
    decoder_->script.push_back({960, {1.0f, -1.0f}});
    const Decoded d = decode(false);
    ASSERT_EQ(d.status, 0);
    EXPECT_EQ(d.kind, 0);
    ASSERT_EQ(d.frames, 960u);
    EXPECT_EQ(d.samples[0], 8388607);
    EXPECT_EQ(d.samples[1], -8388608);
    EXPECT_EQ(d.samples.back(), -8388608);
}

TEST_F(CodecWorkerDecodeLogic, FailedConcealmentFadesOutThenStaysSilent) {
    decoder_->script.push_back({960, {0.6f, -0.3f}});
    ASSERT_EQ(decode(false).status, 0);
    EXPECT_EQ(stream().lastFrame, (std::vector<float>{0.6f, -0.3f}));

    decoder_->script.push_back({0, {0.0f, 0.0f}});  // the codec conceals nothing
    const Decoded faded = decode(true);
    ASSERT_EQ(faded.status, 0);
    EXPECT_EQ(faded.kind, 2);
    ASSERT_EQ(faded.frames, 960u);
    // The fade is linear over 120 frames and its first frame is already one step down: 0.6 * 119 /
    // 120 = 0.595. Frame 100 is still audible, and from frame 119 on the gain is 0.
    EXPECT_EQ(faded.samples[0], std::lround(double(0.6f * (1.0f - 1.0f / 120.0f)) * 8388608.0));
    EXPECT_EQ(faded.samples[1], std::lround(double(-0.3f * (1.0f - 1.0f / 120.0f)) * 8388608.0));
    EXPECT_GT(faded.samples[2 * 100], 0);
    for (std::size_t i = 2 * 119; i < faded.samples.size(); ++i)
        ASSERT_EQ(faded.samples[i], 0);
    // The fade leaves zeros as the last frame, so the next lost packet has nothing to fade from
    // and is silent from its first sample.
    EXPECT_EQ(stream().lastFrame, (std::vector<float>{0.0f, 0.0f}));
    EXPECT_EQ(decoder_->resets, 0) << "an empty concealment is not a codec failure";

    decoder_->script.push_back({0, {0.0f, 0.0f}});
    const Decoded silent = decode(true);
    ASSERT_EQ(silent.status, 0);
    EXPECT_EQ(silent.kind, 2);
    ASSERT_EQ(silent.frames, 960u);
    for (const std::int32_t s : silent.samples)
        ASSERT_EQ(s, 0);
    EXPECT_EQ(decoder_->lostPacketsSeen, 2);
}

TEST_F(CodecWorkerDecodeLogic, ConcealmentErrorResetsTheDecoder) {
    decoder_->script.push_back({960, {0.2f, 0.2f}});
    ASSERT_EQ(decode(false).status, 0);
    // The converter fails outright here instead of returning no frames, and that is what triggers
    // the reset. The fade has to take its starting level of 0.2 before the reset clears lastFrame,
    // or the first sample would be 0.
    decoder_->script.push_back({0, {}, platform::kConverterCodecError});
    const Decoded d = decode(true);
    ASSERT_EQ(d.status, 0) << "a lost packet never fails while the stream exists";
    EXPECT_EQ(d.kind, 2);
    EXPECT_EQ(decoder_->resets, 1);
    EXPECT_GT(d.samples[0], 0) << "the fade starts from the frame heard before the reset";
}

TEST_F(CodecWorkerDecodeLogic, CodecConcealmentOfAWholePacketIsKindOne) {
    decoder_->script.push_back({960, {0.25f, 0.25f}});
    const Decoded d = decode(true);
    ASSERT_EQ(d.status, 0);
    EXPECT_EQ(d.kind, 1);
    // 0.25 * 8388608 = 2097152, so the codec's output passes through without a fade.
    EXPECT_EQ(d.samples[0], 2097152);
}

// The same 480-frame result is accepted or refused depending on started. An empty output leaves
// the flag unset, the first frames set it, and from then on fewer than the 960 requested frames
// fail the request and reset the decoder.
TEST_F(CodecWorkerDecodeLogic, ShortOutputBeforeStartIsPassedOnAfterStartIsAFailure) {
    decoder_->script.push_back({0, {0.0f, 0.0f}});  // a decoder still filling its delay line
    Decoded d = decode(false);
    ASSERT_EQ(d.status, 0);
    EXPECT_EQ(d.frames, 0u);
    EXPECT_FALSE(stream().started);

    decoder_->script.push_back({480, {0.1f, 0.1f}});
    d = decode(false);
    ASSERT_EQ(d.status, 0);
    EXPECT_EQ(d.frames, 480u);
    EXPECT_TRUE(stream().started);

    decoder_->script.push_back({480, {0.1f, 0.1f}});
    EXPECT_EQ(decode(false).status, 1);
    EXPECT_EQ(decoder_->resets, 1);
    // The reset also clears the last frame, so a later concealment does not fade from audio that
    // preceded the failure.
    EXPECT_EQ(stream().lastFrame, (std::vector<float>{0.0f, 0.0f}));
    EXPECT_TRUE(stream().started) << "a reset does not restart the stream";

    // A converter error on a received packet fails the request and resets again, unlike an error
    // during concealment, which is still answered with status 0.
    decoder_->script.push_back({0, {}, platform::kConverterBadInputData});
    EXPECT_EQ(decode(false).status, 1);
    EXPECT_EQ(decoder_->resets, 2);
}

}  // namespace
}  // namespace ravelto::codec_worker
