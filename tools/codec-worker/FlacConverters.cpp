/*
 * Creates FLAC encoders and decoders on demand and keeps them for reuse. On a miss, getConverter
 * builds the PCM and FLAC descriptions, creates the converter in the wanted direction and, for an
 * encoder, reads its cookie before storing both under the same key. The maps keep ownership, so
 * callers must not delete what they get. Nothing here resets a converter; the request handlers do
 * that before each fill.
 */
#include "codec-worker/FlacConverters.h"

#include <algorithm>

#include "codec-worker/WorkerLog.h"

namespace ravelto::codec_worker {

std::map<ConvKey, std::unique_ptr<platform::AudioConverter>> gConverters;
std::map<ConvKey, std::vector<std::uint8_t>> gCookies;

platform::StreamDescription flacPcmDescription(std::uint8_t channels, std::uint32_t sampleRate) {
    platform::StreamDescription d;
    d.sampleRate = sampleRate;
    d.formatId = platform::kFormatLinearPCM;
    d.formatFlags = platform::kFormatFlagIsSignedInteger | platform::kFormatFlagIsPacked;
    d.bitsPerChannel = 24;
    d.channelsPerFrame = channels;
    d.framesPerPacket = 1;
    // Packed 24-bit samples take 3 bytes each, so a stereo frame is 6 bytes. A PCM packet is one
    // frame, hence the same packet size.
    d.bytesPerFrame = channels * 3u;
    d.bytesPerPacket = channels * 3u;
    return d;
}

platform::StreamDescription flacCompressedDescription(std::uint8_t channels, std::uint32_t sampleRate) {
    platform::StreamDescription d;
    d.sampleRate = sampleRate;
    d.formatId = platform::kFormatFlac;
    d.framesPerPacket = kFlacFramesPerPacket;
    d.channelsPerFrame = channels;
    return d;
}

namespace {

// An empty result stands for any failure too; the encoder stays usable and its bundles carry a
// cookie length of 0.
std::vector<std::uint8_t> readCompressionCookie(platform::AudioConverter& converter) {
    std::uint32_t size = 0;
    if (converter.getPropertyInfo(platform::ConverterProperty::CompressionMagicCookie, size) !=
            platform::kConverterOk ||
        size == 0) {
        return {};
    }
    std::vector<std::uint8_t> cookie(size);
    if (converter.getProperty(platform::ConverterProperty::CompressionMagicCookie, size, cookie.data()) !=
        platform::kConverterOk) {
        return {};
    }
    // The cookie can only shrink to the reported size, never grow by padding bytes.
    cookie.resize(std::min<std::size_t>(size, cookie.size()));
    return cookie;
}

}  // namespace

platform::AudioConverter* getConverter(std::uint8_t channels, std::uint32_t sampleRate, bool encode,
                                       const std::vector<std::uint8_t>** cookie) {
    const ConvKey key{channels, sampleRate, encode};
    if (auto hit = gConverters.find(key); hit != gConverters.end()) {
        if (cookie != nullptr)
            *cookie = &gCookies[key];
        return hit->second.get();
    }

    const platform::StreamDescription pcm = flacPcmDescription(channels, sampleRate);
    const platform::StreamDescription flac = flacCompressedDescription(channels, sampleRate);
    std::unique_ptr<platform::AudioConverter> converter;
    const platform::ConverterStatus status =
        encode ? platform::newAudioConverter(pcm, flac, converter) : platform::newAudioConverter(flac, pcm, converter);
    // Leaves before either map is written, so a failed key is not cached.
    if (status != platform::kConverterOk || !converter) {
        workerLog("AudioConverterNew(%s ch=%u rate=%u) failed: %d", encode ? "enc" : "dec", unsigned(channels),
                  unsigned(sampleRate), int(status));
        return nullptr;
    }

    // References to std::map entries survive later insertions, so cookie pointers handed out stay
    // valid when other keys are added.
    std::vector<std::uint8_t>& entry = gCookies[key];
    entry = encode ? readCompressionCookie(*converter) : std::vector<std::uint8_t>{};
    if (cookie != nullptr)
        *cookie = &entry;
    return (gConverters[key] = std::move(converter)).get();
}

}  // namespace ravelto::codec_worker
