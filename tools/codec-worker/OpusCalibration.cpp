/*
 * Measures the Opus codec by sending known signals through a fresh encoder and decoder and
 * comparing the result with the input. capabilitiesJson asks opusAlign for stereo, then mono, runs
 * the 30 Hz test if both work, and formats the report from the shared globals. opusAlign can also
 * be called alone and measures a channel count on its first use. The globals have no lock, so
 * calls must not overlap.
 */
#include "codec-worker/OpusCalibration.h"

#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "codec-worker/OpusStream.h"
#include "codec-worker/WorkerLog.h"
#include "platform/converter/AudioConverter.h"
#include "platform/os-info/OsInfo.h"

namespace ravelto::codec_worker {

std::map<std::uint8_t, std::int32_t> gOpusAlign;
std::map<std::uint8_t, std::uint32_t> gOpusPriming;
std::int32_t gOpusLowsFlat = -1;
double gOpusLowGain30 = 0.0;

namespace {

// With 960-frame packets the impulse falls 80 frames into the third block. The eight blocks hold
// 7680 frames, which leaves 5679 after it for the codec delay.
constexpr std::uint32_t kImpulseFrame = 2000;
constexpr std::uint32_t kImpulseBlocks = 8;
constexpr float kImpulseLevel = 0.5f;
// A tenth of the impulse level; a peak no higher than this is not taken for the impulse.
constexpr float kWeakPeak = 0.05f;

constexpr std::uint32_t kLowsFrames = 57600;  // 60 packets, 1.2 s
// Equal to the window's end, so the energy loop cannot read past the decoded samples.
constexpr std::uint32_t kLowsMinDecoded = 43200;
// Skips the first 0.3 s, while the codec settles. The window is 28800 frames, 18 whole periods of
// 1600 frames at 30 Hz, so a delayed tone has the same energy in it as the source.
constexpr std::uint32_t kLowsWindowStart = 14400;
constexpr std::uint32_t kLowsWindowEnd = 43200;
constexpr double kLowsFrequency = 30.0;
constexpr double kLowsLevel = 0.25;
constexpr double kLowsFlatDb = 1.0;

std::uint32_t calibrationBitRate(std::uint8_t channels) { return channels == 2 ? 128000 : 64000; }

// Encodes `input` packet by packet and decodes every packet as it comes;
// false as soon as one step fails.
bool encodeDecode(OpusStream& encoder, OpusStream& decoder, const std::vector<float>& input,
                  std::vector<float>& decoded) {
    const std::size_t blockSamples = std::size_t(kOpusFramesPerPacket) * encoder.channels;
    std::vector<std::vector<std::uint8_t>> packets;
    std::vector<float> samples;
    // Feeds whole blocks only and would drop a shorter tail; both callers pass a multiple of the
    // block size.
    for (std::size_t offset = 0; offset + blockSamples <= input.size(); offset += blockSamples) {
        packets.clear();
        if (!opusEncodeBlock(encoder, std::span<const float>(input).subspan(offset, blockSamples), packets))
            return false;
        for (const auto& packet : packets) {
            const long frames =
                opusDecodeOne(decoder, packet.data(), static_cast<std::uint32_t>(packet.size()), samples);
            if (frames < 0)
                return false;
            decoded.insert(decoded.end(), samples.begin(), samples.end());
        }
    }
    return true;
}

std::int32_t measureAlign(std::uint8_t channels) {
    OpusStream encoder;
    OpusStream decoder;
    if (!openOpusEncoder(encoder, channels, calibrationBitRate(channels)) || !openOpusDecoderRaw(decoder, channels)) {
        return kOpusUnusable;
    }
    // Set only once both streams are open, so a count that failed to open has no entry.
    gOpusPriming[channels] = encoder.priming;

    std::vector<float> input(std::size_t(kImpulseBlocks) * kOpusFramesPerPacket * channels, 0.0f);
    // Every channel gets the impulse, so the search below needs to look at the first channel only.
    for (std::size_t c = 0; c < channels; ++c)
        input[std::size_t(kImpulseFrame) * channels + c] = kImpulseLevel;
    std::vector<float> decoded;
    const bool ok = encodeDecode(encoder, decoder, input, decoded);
    const std::size_t decodedFrames = decoded.size() / channels;
    if (!ok || decodedFrames == 0) {
        workerLog("opus: calibration encode/decode failed (ch=%u, ok=%d, decoded=%zu frames): Opus off",
                  unsigned(channels), ok ? 1 : 0, decodedFrames);
        return kOpusUnusable;
    }

    std::size_t peakFrame = 0;
    float peak = 0.0f;
    for (std::size_t frame = 0; frame < decodedFrames; ++frame) {
        const float magnitude = std::fabs(decoded[frame * channels]);
        if (magnitude > peak) {  // strictly greater: the earliest frame wins a tie
            peak = magnitude;
            peakFrame = frame;
        }
    }
    std::int32_t align = 0;
    if (peak > kWeakPeak) {
        // A peak at decoded frame 2312 gives an align of 312. The subtraction is signed, so an
        // earlier peak gives a negative value.
        align = static_cast<std::int32_t>(peakFrame) - static_cast<std::int32_t>(kImpulseFrame);
    } else {
        workerLog("opus: impulse peak weak (%.3f, ch=%u); using priming %u", double(peak), unsigned(channels),
                  unsigned(encoder.priming));
        // Without a clear peak, the encoder's own priming stands in for the measured delay.
        align = static_cast<std::int32_t>(encoder.priming);
    }
    workerLog("opus ch=%u priming=%u measured align=%d", unsigned(channels), unsigned(encoder.priming), int(align));
    return align;
}

// Whether the encoder keeps a 30 Hz tone: a voice-mode encoder high-passes
// it, which the companion needs to know for bass-heavy material.
void runLowsTest() {
    OpusStream encoder;
    OpusStream decoder;
    // Giving up here or below keeps what capabilitiesJson set beforehand: not flat, with a gain of
    // 0.0.
    if (!openOpusEncoder(encoder, 2, 128000) || !openOpusDecoderRaw(decoder, 2))
        return;

    std::vector<float> input(std::size_t(kLowsFrames) * 2);
    for (std::uint32_t n = 0; n < kLowsFrames; ++n) {
        const auto v = static_cast<float>(kLowsLevel * std::sin(2.0 * std::numbers::pi * kLowsFrequency * n / 48000.0));
        input[2 * n] = input[2 * n + 1] = v;
    }
    std::vector<float> decoded;
    if (!encodeDecode(encoder, decoder, input, decoded) || decoded.size() / 2 < kLowsMinDecoded)
        return;

    double decodedEnergy = 0.0;
    double sourceEnergy = 0.0;
    for (std::uint32_t n = kLowsWindowStart; n < kLowsWindowEnd; ++n) {
        decodedEnergy += double(decoded[2 * n]) * double(decoded[2 * n]);
        sourceEnergy += double(input[2 * n]) * double(input[2 * n]);
    }
    if (sourceEnergy > 0.0) {
        // Silence would make the logarithm minus infinity, which JSON cannot hold as a number. The
        // negated comparison catches NaN as well.
        if (!(decodedEnergy > 0.0))
            decodedEnergy = 1e-20;
        // A ratio of energies, hence the factor 10: half the amplitude is a quarter of the energy,
        // about -6 dB, and counts as not flat.
        gOpusLowGain30 = 10.0 * std::log10(decodedEnergy / sourceEnergy);
        gOpusLowsFlat = std::fabs(gOpusLowGain30) <= kLowsFlatDb ? 1 : 0;
    }

    const platform::OsVersion os = platform::operatingSystemVersion();
    workerLog(
        "opus encoder: %s on %s %.63s, application mode %d (2 = RESTRICTED_LOWDELAY), priming %u; 30 Hz gain "
        "%.2f dB \xE2\x86\x92 lows %s",
        platform::audioConverterProvider(platform::kFormatOpus), os.name.c_str(), os.version.c_str(), int(gOpusMode),
        unsigned(encoder.priming), gOpusLowGain30, gOpusLowsFlat == 1 ? "FLAT" : "NOT FLAT (high-passed)");
}

}  // namespace

std::int32_t opusAlign(std::uint8_t channels) {
    if (auto cached = gOpusAlign.find(channels); cached != gOpusAlign.end())
        return cached->second;
    const std::int32_t align = measureAlign(channels);
    gOpusAlign[channels] = align;
    return align;
}

std::string capabilitiesJson() {
    // Opus is reported as usable only if both channel counts work; after a stereo failure mono is
    // not measured at all.
    bool usable = opusAlign(2) != kOpusUnusable;
    if (usable)
        usable = opusAlign(1) != kOpusUnusable;
    if (usable && gOpusLowsFlat == -1) {
        gOpusLowsFlat = 0;  // stays 0 when the test is abandoned; it never runs twice
        runLowsTest();
    }

    char json[512];
    // The usable checks keep kOpusUnusable out of the report. They also keep operator[] from
    // adding a 0 to gOpusAlign for a count not yet measured, which opusAlign would later return as
    // a cached result.
    std::snprintf(json, sizeof json,
                  "{\"flac\":true,\"opus\":%s,\"opusFramesPerPacket\":%u,\"opusSampleRate\":%u,\"opusPriming\":%u,"
                  "\"opusAlignStereo\":%d,\"opusAlignMono\":%d,\"opusMode\":%d,\"opusLowsFlat\":%s,"
                  "\"opusLowGain30\":%.2f,\"opusPrimingMono\":%u}",
                  usable ? "true" : "false", unsigned(kOpusFramesPerPacket), unsigned(kOpusSampleRate),
                  usable ? unsigned(gOpusPriming[2]) : 0u, usable ? int(gOpusAlign[2]) : 0,
                  usable ? int(gOpusAlign[1]) : 0, int(gOpusMode), gOpusLowsFlat == 1 ? "true" : "false",
                  gOpusLowGain30, usable ? unsigned(gOpusPriming[1]) : 0u);
    return json;
}

}  // namespace ravelto::codec_worker
