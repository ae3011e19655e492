// The libFLAC and libopus converter backends: which descriptions they
// accept, the properties the worker relies on, and the pull model's edges
// (capacity limits, pending output, "no more input for now").

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <vector>

#include "platform/converter/AudioConverter.h"
#include "platform/converter/OpusHead.h"

namespace ravelto::platform {
namespace {

// Three bytes per sample without padding, so a stereo frame takes 6 bytes. PCM has one frame per
// packet, which makes the packet and frame sizes equal.
StreamDescription pcm24(unsigned channels, double rate) {
    return {rate,
            kFormatLinearPCM,
            kFormatFlagIsSignedInteger | kFormatFlagIsPacked,
            channels * 3,
            1,
            channels * 3,
            channels,
            24};
}
StreamDescription float32(unsigned channels, double rate = 48000) {
    return {rate, kFormatLinearPCM, kFormatFlagIsFloat | kFormatFlagIsPacked, channels * 4, 1, channels * 4, channels,
            32};
}
// The zeros are the byte sizes and the bit depth, which have no fixed value for compressed
// packets; only the frames per packet are constant.
StreamDescription flac(unsigned channels, double rate, unsigned framesPerPacket = 1024) {
    return {rate, kFormatFlac, 0, 0, framesPerPacket, 0, channels, 0};
}
StreamDescription opus(unsigned channels, unsigned framesPerPacket = 960) {
    return {48000, kFormatOpus, 0, 0, framesPerPacket, 0, channels, 0};
}

// EXPECT records a failure but does not stop the test, so the caller still receives whatever the
// factory left in the pointer.
std::unique_ptr<AudioConverter> make(const StreamDescription& from, const StreamDescription& to) {
    std::unique_ptr<AudioConverter> converter;
    EXPECT_EQ(newAudioConverter(from, to, converter), kConverterOk);
    return converter;
}

// Adapts a lambda to the C-style input callback.
using Feed = std::function<ConverterStatus(std::uint32_t&, ConverterInput&)>;
// `user` must point to a live Feed for the whole fill. Tests pass the same Feed to later fills
// when its state has to carry over.
ConverterStatus trampoline(std::uint32_t& packets, ConverterInput& input, void* user) {
    return (*static_cast<Feed*>(user))(packets, input);
}

// Supplies `data` once (as `packets` packets, with optional descriptions),
// then answers with `after`.
Feed once(const void* data, std::uint32_t bytes, std::uint32_t packets, ConverterStatus after,
          const PacketDescription* descriptions = nullptr) {
    // The lambda is mutable so that `done` survives between calls of the same Feed. It captures
    // the pointers, not the bytes, so the data and descriptions must outlive the Feed. Once spent
    // it reports 0 packets, and `after` tells the converter why: kConverterOk means the input has
    // ended, kNoMore that it is only dry for now.
    return [=, done = false](std::uint32_t& ioPackets, ConverterInput& input) mutable {
        if (done) {
            ioPackets = 0;
            return after;
        }
        done = true;
        ioPackets = packets;
        input = {data, bytes, descriptions};
        return kConverterOk;
    };
}

const ConverterStatus kNoMore = statusCode("nmor");

// Fixed seed, so each run sees the same bytes. Noise hardly compresses, which keeps FLAC frames
// large: 1024 mono samples are 3072 bytes of PCM, and the encoded frame stays far above the
// 100-byte room used below.
std::vector<std::uint8_t> noise24(std::size_t samples) {
    std::vector<std::uint8_t> out(samples * 3);
    std::uint32_t state = 12345;
    for (auto& b : out) {
        state = state * 1664525u + 1013904223u;
        // Takes the top byte because the low bits of a generator modulo 2^32 repeat after short
        // periods.
        b = static_cast<std::uint8_t>(state >> 24);
    }
    return out;
}

TEST(AudioConverterFactory, RejectsWhatTheBackendsCannotDo) {
    struct Case {
        const char* what;
        StreamDescription from;
        StreamDescription to;
    };
    // Only the bit depth changes; the frame still takes 6 bytes, so this describes 16-bit samples
    // in 3-byte slots.
    StreamDescription pcm16 = pcm24(2, 44100);
    pcm16.bitsPerChannel = 16;
    // Most pairs stay close to a supported one, so that a single property causes the refusal. FLAC
    // needs blocks of at least 16 frames, hence the 8; 1920 frames at 48 kHz are the 40 ms packet.
    for (const Case& c :
         {Case{"16-bit PCM to FLAC", pcm16, flac(2, 44100)},
          Case{"float PCM to FLAC", float32(2, 44100), flac(2, 44100)},
          Case{"FLAC blocks of 8 frames", pcm24(2, 44100), flac(2, 44100, 8)},
          Case{"sample rate 0", pcm24(1, 0), flac(1, 0)}, Case{"rates differ", pcm24(1, 44100), flac(1, 48000)},
          Case{"channels differ", pcm24(1, 44100), flac(2, 44100)},
          Case{"Opus at 44.1 kHz", float32(2, 44100), StreamDescription{44100, kFormatOpus, 0, 0, 960, 0, 2, 0}},
          Case{"Opus with 3 channels", float32(3), opus(3)}, Case{"Opus 40 ms packets", float32(2), opus(2, 1920)},
          Case{"24-bit PCM to Opus", pcm24(2, 48000), opus(2)}, Case{"PCM to PCM", pcm24(2, 48000), pcm24(2, 48000)}}) {
        std::unique_ptr<AudioConverter> converter;
        EXPECT_EQ(newAudioConverter(c.from, c.to, converter), kConverterFormatNotSupported) << c.what;
        // A refusal must also leave the out-parameter empty, not just return the status.
        EXPECT_FALSE(converter) << c.what;
    }
}

TEST(AudioConverterFlacEncoder, CookieIsALastStreamInfoBlock) {
    auto encoder = make(pcm24(2, 96000), flac(2, 96000));
    // The size is asked for first, then the buffer is allocated to match. getProperty takes the
    // capacity in `size`, and the check for 42 comes after both calls.
    std::uint32_t size = 0;
    ASSERT_EQ(encoder->getPropertyInfo(ConverterProperty::CompressionMagicCookie, size), kConverterOk);
    std::vector<std::uint8_t> cookie(size);
    ASSERT_EQ(encoder->getProperty(ConverterProperty::CompressionMagicCookie, size, cookie.data()), kConverterOk);
    // 4 bytes of marker, 4 of block header and 34 of STREAMINFO.
    ASSERT_EQ(size, 42u);
    EXPECT_EQ(std::memcmp(cookie.data(), "fLaC", 4), 0);
    // The top bit marks the last metadata block and the lower seven hold its type, 0 for
    // STREAMINFO.
    EXPECT_EQ(cookie[4], 0x80) << "STREAMINFO, last metadata block";
    EXPECT_EQ((cookie[5] << 16) | (cookie[6] << 8) | cookie[7], 34);
    EXPECT_EQ((cookie[8] << 8) | cookie[9], 1024);    // minimum block size
    EXPECT_EQ((cookie[10] << 8) | cookie[11], 1024);  // maximum block size
    // The rate is a 20-bit big-endian field ending in the middle of byte 20. 96000 is 0x17700, so
    // the bytes are 0x17 and 0x70, followed by a high nibble of 0.
    const unsigned rate = (cookie[18] << 12) | (cookie[19] << 4) | (cookie[20] >> 4);
    EXPECT_EQ(rate, 96000u);
    // The channel count and bit depth are stored minus one. Stereo is the three bits 001; 24 bits
    // is 23, or 10111, whose first bit is the lowest of byte 20 and whose other four open byte 21.
    EXPECT_EQ(((cookie[20] >> 1) & 0x7) + 1, 2) << "channels";
    EXPECT_EQ((((cookie[20] & 1) << 4) | (cookie[21] >> 4)) + 1, 24) << "bits per sample";

    // The vector still holds 42 bytes; only the declared size is short, so the refusal has to come
    // from that argument.
    std::uint32_t tooSmall = 10;
    EXPECT_EQ(encoder->getProperty(ConverterProperty::CompressionMagicCookie, tooSmall, cookie.data()),
              kConverterBadPropertySize);
}

TEST(AudioConverterFlacEncoder, OutputBeyondTheCallersRoomWaitsForTheNextFill) {
    auto encoder = make(pcm24(1, 44100), flac(1, 44100));
    // 4096 mono samples make exactly four frames of 1024, one more than the first fill may return.
    const std::vector<std::uint8_t> pcm = noise24(4096);
    Feed feed = once(pcm.data(), std::uint32_t(pcm.size()), 4096, kConverterOk);
    std::vector<std::uint8_t> out(64 * 1024);
    PacketDescription descriptions[4];

    // `packets` carries the capacity in and the number written out, so it is set again before each
    // fill. With room for 64 KiB, the limit of 3 is what stops this one.
    std::uint32_t packets = 3;
    ConverterOutput room{out.data(), std::uint32_t(out.size())};
    ASSERT_EQ(encoder->fillComplexBuffer(trampoline, &feed, packets, room, descriptions), kConverterOk);
    EXPECT_EQ(packets, 3u);
    // Packets lie back to back, so the second starts where the first ends.
    EXPECT_EQ(descriptions[1].startOffset, std::int64_t(descriptions[0].dataByteSize));

    packets = 4;
    room = {out.data(), std::uint32_t(out.size())};
    // The Feed is already spent and can add no audio, so the packet returned here comes from
    // samples the converter took in during the first fill.
    ASSERT_EQ(encoder->fillComplexBuffer(trampoline, &feed, packets, room, descriptions), kConverterOk);
    EXPECT_EQ(packets, 1u) << "the fourth frame of the stream";

    // A buffer too small for even one frame is an error, not an empty success.
    encoder->reset();
    // A fresh Feed is needed because reset() clears the encoder, not the `done` flag inside the
    // old one.
    Feed again = once(pcm.data(), std::uint32_t(pcm.size()), 4096, kConverterOk);
    packets = 4;
    room = {out.data(), 100};
    EXPECT_EQ(encoder->fillComplexBuffer(trampoline, &again, packets, room, descriptions), kConverterOutputTooSmall);
    EXPECT_EQ(packets, 0u);
}

TEST(AudioConverterFlacDecoder, RejectsForeignCookiesAndMismatchedFrames) {
    auto decoder = make(flac(1, 44100), pcm24(1, 44100));
    // As long as a real FLAC cookie, with the remaining bytes zero, so the wrong marker is what
    // gives it away, not the length.
    const std::uint8_t notFlac[42] = {'O', 'g', 'g', 'S'};
    EXPECT_EQ(decoder->setProperty(ConverterProperty::DecompressionMagicCookie, sizeof notFlac, notFlac),
              kConverterBadPropertyValue);

    // Stereo frames handed to a mono decoder.
    auto encoder = make(pcm24(2, 44100), flac(2, 44100));
    // 512 stereo frames are half a block. The Feed then reports the end of input, which makes the
    // encoder emit the short block as one packet.
    const std::vector<std::uint8_t> pcm = noise24(2 * 512);
    Feed feed = once(pcm.data(), std::uint32_t(pcm.size()), 512, kConverterOk);
    std::vector<std::uint8_t> packet(8192);
    PacketDescription description;
    std::uint32_t packets = 1;
    ConverterOutput room{packet.data(), std::uint32_t(packet.size())};
    ASSERT_EQ(encoder->fillComplexBuffer(trampoline, &feed, packets, room, &description), kConverterOk);
    ASSERT_EQ(packets, 1u);

    // Passes the encoded size from the description, as the 8192-byte buffer is larger than the
    // frame in it.
    Feed frames = once(packet.data(), description.dataByteSize, 1, kConverterOk, &description);
    std::vector<std::uint8_t> out(512 * 3);
    // For PCM output a packet is one frame, so this asks for 512 mono frames of 3 bytes, just what
    // `out` holds.
    std::uint32_t wanted = 512;
    room = {out.data(), std::uint32_t(out.size())};
    EXPECT_EQ(decoder->fillComplexBuffer(trampoline, &frames, wanted, room, nullptr), kConverterBadInputData);
}

TEST(AudioConverterOpusEncoder, PropertiesTheWorkerReads) {
    auto encoder = make(float32(2), opus(2));
    EXPECT_EQ(setConverterValue(*encoder, ConverterProperty::BitRateControlMode, kBitRateControlModeConstant),
              kConverterOk);
    // The cast matters: the property's size is checked, as the 16-bit attempt at the end of this
    // test shows.
    EXPECT_EQ(setConverterValue(*encoder, ConverterProperty::EncodeBitRate, std::uint32_t(96000)), kConverterOk);
    std::uint32_t value = 0;
    ASSERT_EQ(getConverterValue(*encoder, ConverterProperty::EncodeBitRate, value), kConverterOk);
    EXPECT_EQ(value, 96000u);
    ASSERT_EQ(getConverterValue(*encoder, ConverterProperty::BitRateControlMode, value), kConverterOk);
    EXPECT_EQ(value, kBitRateControlModeConstant);
    ASSERT_EQ(getConverterValue(*encoder, ConverterProperty::MaximumOutputPacketSize, value), kConverterOk);
    // 1275 bytes is the largest frame Opus allows, and a 960-frame packet (20 ms at 48 kHz) holds
    // a single one.
    EXPECT_EQ(value, 1275u);
    StreamDescription output;
    ASSERT_EQ(getConverterValue(*encoder, ConverterProperty::CurrentOutputStreamDescription, output), kConverterOk);
    EXPECT_EQ(output.framesPerPacket, 960u);

    // Voice is the default; restricted low delay shortens the look-ahead, and
    // the cookie's pre-skip follows it.
    std::int32_t mode = -1;
    ASSERT_EQ(getConverterValue(*encoder, ConverterProperty::ApplicationMode, mode), kConverterOk);
    EXPECT_EQ(mode, kApplicationModeVoice);
    PrimeInfo prime;
    ASSERT_EQ(getConverterValue(*encoder, ConverterProperty::PrimeInfo, prime), kConverterOk);
    // 312 frames are 6.5 ms at 48 kHz; the low-delay mode below cuts this to 120 frames, or 2.5
    // ms.
    EXPECT_EQ(prime.leadingFrames, 312u);
    ASSERT_EQ(setConverterValue(*encoder, ConverterProperty::ApplicationMode, kApplicationModeRestrictedLowDelay),
              kConverterOk);
    ASSERT_EQ(getConverterValue(*encoder, ConverterProperty::ApplicationMode, mode), kConverterOk);
    EXPECT_EQ(mode, kApplicationModeRestrictedLowDelay);
    ASSERT_EQ(getConverterValue(*encoder, ConverterProperty::PrimeInfo, prime), kConverterOk);
    EXPECT_EQ(prime.leadingFrames, 120u);

    // The cookie is read after the mode change, so its pre-skip has to be the new 120 and not the
    // 312 from before. Going through parseOpusHead also checks the magic, version and mapping
    // family.
    std::uint32_t size = 0;
    ASSERT_EQ(encoder->getPropertyInfo(ConverterProperty::CompressionMagicCookie, size), kConverterOk);
    std::vector<std::uint8_t> cookie(size);
    ASSERT_EQ(encoder->getProperty(ConverterProperty::CompressionMagicCookie, size, cookie.data()), kConverterOk);
    const auto head = detail::parseOpusHead(cookie.data(), cookie.size());
    ASSERT_TRUE(head);
    EXPECT_EQ(head->channels, 2u);
    EXPECT_EQ(head->preSkip, 120);
    EXPECT_EQ(head->inputSampleRate, 48000u);

    // The two refusals differ: 7 has the right size but is no known mode, while a 16-bit bit rate
    // fails on its size whatever its value.
    EXPECT_EQ(setConverterValue(*encoder, ConverterProperty::ApplicationMode, std::int32_t(7)),
              kConverterBadPropertyValue);
    EXPECT_EQ(setConverterValue(*encoder, ConverterProperty::EncodeBitRate, std::uint16_t(5)),
              kConverterBadPropertySize);
}

TEST(AudioConverterOpusEncoder, GathersWholePacketsAcrossFills) {
    auto encoder = make(float32(1), opus(1));
    std::vector<float> block(960);
    for (std::size_t n = 0; n < block.size(); ++n)
        block[n] = 0.3f * std::sin(float(n) * 0.05f);
    // Room for four packets of the largest size, so space never limits the fills in this test.
    std::vector<std::uint8_t> out(1275 * 4);
    PacketDescription descriptions[4];

    // Half a packet, then "no more for now": nothing yet, and the half stays.
    Feed half = once(block.data(), 480 * 4, 480, kNoMore);
    // Reset before each fill, since the previous one overwrote it with the number of packets
    // written.
    std::uint32_t packets = 4;
    ConverterOutput room{out.data(), std::uint32_t(out.size())};
    EXPECT_EQ(encoder->fillComplexBuffer(trampoline, &half, packets, room, descriptions), kNoMore);
    EXPECT_EQ(packets, 0u);
    Feed rest = once(block.data() + 480, 480 * 4, 480, kNoMore);
    packets = 4;
    room = {out.data(), std::uint32_t(out.size())};
    // The 480 frames held back and these 480 complete one packet. The status is still kNoMore
    // although a packet was written, so a caller has to look at the count as well as the status.
    EXPECT_EQ(encoder->fillComplexBuffer(trampoline, &rest, packets, room, descriptions), kNoMore);
    EXPECT_EQ(packets, 1u);

    // The application mode is fixed once audio went through, until a reset.
    EXPECT_EQ(setConverterValue(*encoder, ConverterProperty::ApplicationMode, kApplicationModeAudio),
              kConverterPropertyLocked);
    encoder->reset();
    EXPECT_EQ(setConverterValue(*encoder, ConverterProperty::ApplicationMode, kApplicationModeAudio), kConverterOk);

    // The end of input completes a partial packet with silence.
    Feed tail = once(block.data(), 100 * 4, 100, kConverterOk);
    packets = 4;
    room = {out.data(), std::uint32_t(out.size())};
    // The same call with kNoMore would keep the 100 frames waiting. Here the Feed ends with
    // kConverterOk, so 860 frames of silence fill the packet up to 960.
    EXPECT_EQ(encoder->fillComplexBuffer(trampoline, &tail, packets, room, descriptions), kConverterOk);
    EXPECT_EQ(packets, 1u);
}

TEST(AudioConverterOpusDecoder, ConcealsOnlyWithHistory) {
    auto encoder = make(float32(2), opus(2));
    auto decoder = make(opus(2), float32(2));
    std::vector<float> block(960 * 2, 0.25f);
    std::vector<std::uint8_t> packet(1275 * 4);
    PacketDescription description;
    // Exactly one packet of stereo audio: 960 frames, 1920 floats, 7680 bytes.
    Feed feed = once(block.data(), std::uint32_t(block.size() * 4), 960, kNoMore);
    std::uint32_t packets = 1;
    ConverterOutput room{packet.data(), std::uint32_t(packet.size())};
    // The one packet asked for ends the fill before the input is asked again.
    ASSERT_EQ(encoder->fillComplexBuffer(trampoline, &feed, packets, room, &description), kConverterOk);
    ASSERT_EQ(packets, 1u);

    std::vector<float> out(1920 * 2);
    // Decodes one packet with room for 1920 frames, twice what it yields, so the decoder asks for
    // input again and meets kNoMore. That makes kNoMore the normal status here, and the frame
    // count tells whether audio came out. A null packet of size 0 stands for a lost one. `out` is
    // overwritten by each call.
    const auto decode = [&](const std::uint8_t* data, std::uint32_t size) {
        PacketDescription d{0, 0, size};
        Feed one = once(data, size, 1, kNoMore, &d);
        std::uint32_t frames = 1920;
        ConverterOutput pcm{out.data(), std::uint32_t(out.size() * 4)};
        const ConverterStatus status = decoder->fillComplexBuffer(trampoline, &one, frames, pcm, nullptr);
        return std::make_pair(status, frames);
    };
    EXPECT_EQ(decode(nullptr, 0), std::make_pair(kNoMore, 0u)) << "nothing to conceal from yet";
    EXPECT_EQ(decode(packet.data(), description.dataByteSize), std::make_pair(kNoMore, 960u));
    // Now that a packet has been decoded, a lost one is replaced by concealment of the same
    // length, 960 frames.
    EXPECT_EQ(decode(nullptr, 0), std::make_pair(kNoMore, 960u));
    // The low two bits of the first byte are 3, which announces a frame count in a second byte; a
    // packet of one byte has none and is malformed.
    const std::uint8_t invalid[] = {0x03};
    EXPECT_EQ(decode(invalid, 1).first, kConverterBadInputData);
    decoder->reset();
    EXPECT_EQ(decode(nullptr, 0), std::make_pair(kNoMore, 0u)) << "a reset forgets the history";

    // The fields are channels, pre-skip, sample rate and gain. This head is valid in itself, but
    // one channel contradicts the stereo decoder; the next differs only in its channel count and
    // is accepted.
    const std::vector<std::uint8_t> monoHead = detail::buildOpusHead({1, 120, 48000, 0});
    EXPECT_EQ(decoder->setProperty(ConverterProperty::DecompressionMagicCookie, std::uint32_t(monoHead.size()),
                                   monoHead.data()),
              kConverterBadPropertyValue);
    const std::vector<std::uint8_t> stereoHead = detail::buildOpusHead({2, 120, 48000, 0});
    EXPECT_EQ(decoder->setProperty(ConverterProperty::DecompressionMagicCookie, std::uint32_t(stereoHead.size()),
                                   stereoHead.data()),
              kConverterOk);
}

}  // namespace
}  // namespace ravelto::platform
