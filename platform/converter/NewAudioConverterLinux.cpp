// Matches a pair of stream descriptions to one of the libFLAC and libopus
// backends, rejecting every description those backends cannot honour.

#include <FLAC/format.h>
#include <opus/opus.h>

#include <cmath>
#include <string>

#include "platform/converter/AudioConverter.h"
#include "platform/converter/ConverterBackends.h"

namespace ravelto::platform {
namespace {

// Chooses a codec backend for a source and destination description. newAudioConverter first checks
// what both sides must share, then uses the format identifiers to find the codec and the
// direction, and lets the small predicates vet the PCM side, rate and packet length before a
// factory runs. Pairs that fail a check get kConverterFormatNotSupported. audioConverterProvider
// separately names the library behind a format.
constexpr unsigned kMaxFlacChannels = 8;
constexpr unsigned kMinFlacBlockSize = 16;
constexpr unsigned kMaxFlacBlockSize = 65535;

bool integralRate(double rate, unsigned& out) {
    if (!(rate >= 1.0 && rate <= 4294967295.0) || std::floor(rate) != rate)
        return false;
    out = static_cast<unsigned>(rate);
    return true;
}

// The byte counts rule out padding: a stereo frame must take 6 bytes, not 8.
bool isPacked24(const StreamDescription& d) {
    const unsigned c = d.channelsPerFrame;
    return d.formatId == kFormatLinearPCM && (d.formatFlags & kFormatFlagIsFloat) == 0 &&
           (d.formatFlags & kFormatFlagIsSignedInteger) != 0 && (d.formatFlags & kFormatFlagIsPacked) != 0 &&
           d.bitsPerChannel == 24 && d.framesPerPacket == 1 && d.bytesPerFrame == c * 3 && d.bytesPerPacket == c * 3;
}

bool isFloat32(const StreamDescription& d) {
    const unsigned c = d.channelsPerFrame;
    return d.formatId == kFormatLinearPCM && (d.formatFlags & kFormatFlagIsFloat) != 0 &&
           (d.formatFlags & kFormatFlagIsPacked) != 0 && d.bitsPerChannel == 32 && d.framesPerPacket == 1 &&
           d.bytesPerFrame == c * 4 && d.bytesPerPacket == c * 4;
}

// These rates divide 48000 evenly, which the Opus converters rely on when they scale frame counts.
bool isOpusRate(unsigned rate) {
    return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
}

// Opus packets of 2.5, 5, 10 or 20 ms: one Opus frame per packet.
bool isOpusPacketLength(unsigned frames, unsigned rate) {
    // A 400th of a second is 2.5 ms. At 48000 Hz that is 120 frames, so 120, 240, 480 and 960 are
    // accepted.
    const unsigned shortest = rate / 400;
    return frames == shortest || frames == 2 * shortest || frames == 4 * shortest || frames == 8 * shortest;
}

}  // namespace

ConverterStatus newAudioConverter(const StreamDescription& source, const StreamDescription& destination,
                                  std::unique_ptr<AudioConverter>& converter) {
    // Drops an earlier converter first, so a rejected pair leaves the pointer empty.
    converter.reset();
    unsigned rate = 0;
    const unsigned channels = source.channelsPerFrame;
    // Rate and channel count must match on both sides because no backend is asked to resample or
    // remix.
    if (!integralRate(source.sampleRate, rate) || source.sampleRate != destination.sampleRate ||
        channels != destination.channelsPerFrame || channels == 0) {
        return kConverterFormatNotSupported;
    }

    if (destination.formatId == kFormatFlac || source.formatId == kFormatFlac) {
        // With FLAC on both sides this is true, and the source then fails isPacked24. FLAC paired
        // with Opus fails the same test.
        const bool encode = destination.formatId == kFormatFlac;
        const StreamDescription& pcm = encode ? source : destination;
        const StreamDescription& flac = encode ? destination : source;
        if (!isPacked24(pcm) || channels > kMaxFlacChannels || !FLAC__format_sample_rate_is_valid(rate)) {
            return kConverterFormatNotSupported;
        }
        // The block size is checked for encoding only; the decoder is not given one.
        if (!encode)
            return detail::newFlacDecoder(channels, rate, converter);
        if (flac.framesPerPacket < kMinFlacBlockSize || flac.framesPerPacket > kMaxFlacBlockSize) {
            return kConverterFormatNotSupported;
        }
        return detail::newFlacEncoder(channels, rate, flac.framesPerPacket, converter);
    }

    if (destination.formatId == kFormatOpus || source.formatId == kFormatOpus) {
        const bool encode = destination.formatId == kFormatOpus;
        const StreamDescription& pcm = encode ? source : destination;
        const StreamDescription& opus = encode ? destination : source;
        // Unlike FLAC, both directions need a valid packet length, since the decoder receives it
        // too.
        if (!isFloat32(pcm) || channels > 2 || !isOpusRate(rate) || !isOpusPacketLength(opus.framesPerPacket, rate)) {
            return kConverterFormatNotSupported;
        }
        return encode ? detail::newOpusEncoder(channels, rate, opus.framesPerPacket, converter)
                      : detail::newOpusDecoder(channels, rate, opus.framesPerPacket, converter);
    }
    return kConverterFormatNotSupported;
}

const char* audioConverterProvider(std::uint32_t formatId) {
    if (formatId == kFormatOpus)
        return opus_get_version_string();
    if (formatId == kFormatFlac) {
        // Static storage keeps the returned pointer valid after the call.
        static const std::string name = std::string("libFLAC ") + FLAC__VERSION_STRING;
        return name.c_str();
    }
    return "none";
}

}  // namespace ravelto::platform
