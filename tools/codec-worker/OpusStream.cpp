/*
 * Opens, runs and resets the platform audio converters behind the Opus streams. Encoding and
 * decoding both go through fillComplexBuffer, which pulls its input from a feed callback; the
 * callback hands over one block or packet and then reports that there is no more for now, so the
 * same converter can go on with the next call. Encoders and decoders share gOpusCookie: the first
 * encoder opened for a channel count stores its cookie there, and decoders with that count pass it
 * to their converter on opening and after a reset. A decoder opened before such an encoder starts
 * without a cookie.
 */
#include "codec-worker/OpusStream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codec-worker/ConverterStatus.h"
#include "codec-worker/WorkerLog.h"

namespace ravelto::codec_worker {

using platform::ConverterInput;
using platform::ConverterProperty;
using platform::ConverterStatus;
using platform::kConverterOk;
using platform::PacketDescription;

// Owns the streams: erasing an entry destroys its converter, so a pointer to a stream must not be
// kept across an erase.
std::map<std::uint32_t, std::unique_ptr<OpusStream>> gOpus;
std::map<std::uint8_t, std::vector<std::uint8_t>> gOpusCookie;
std::int32_t gOpusMode = -1;
// Set after the first warning, so that later encoders do not repeat it.
bool gOpusModeLogged = false;

namespace {

// Room for 1920 frames, twice a packet, so a result longer than 960 frames shows in the returned
// count.
constexpr std::uint32_t kDecodeRoomFrames = 2 * kOpusFramesPerPacket;
constexpr std::uint32_t kEncodeMaxPackets = 4;

// Interleaved 32-bit floats, so a stereo frame takes 8 bytes. One PCM packet is one frame, which
// is why packet counts on the PCM side of the converter are frame counts.
platform::StreamDescription opusPcmDescription(std::uint8_t channels) {
    platform::StreamDescription d;
    d.sampleRate = kOpusSampleRate;
    d.formatId = platform::kFormatLinearPCM;
    d.formatFlags = platform::kFormatFlagIsFloat | platform::kFormatFlagIsPacked;
    d.bitsPerChannel = 32;
    d.channelsPerFrame = channels;
    d.framesPerPacket = 1;
    d.bytesPerFrame = channels * 4u;
    d.bytesPerPacket = channels * 4u;
    return d;
}

// No byte sizes are set here, since the size of each compressed packet travels in a
// PacketDescription.
platform::StreamDescription opusCompressedDescription(std::uint8_t channels) {
    platform::StreamDescription d;
    d.sampleRate = kOpusSampleRate;
    d.formatId = platform::kFormatOpus;
    d.framesPerPacket = kOpusFramesPerPacket;
    d.channelsPerFrame = channels;
    return d;
}

// Handed to opusEncFeed as userData. Each block gets a fresh one, so handedOver starts false for
// every fill call.
struct EncFeedState {
    const float* samples = nullptr;
    std::uint32_t frames = 0;
    std::uint32_t channels = 0;
    bool handedOver = false;
};

// All frames of the block on the first call, then "no more for now" so the
// encoder keeps its state instead of flushing.
ConverterStatus opusEncFeed(std::uint32_t& ioPackets, ConverterInput& input, void* userData) {
    auto& state = *static_cast<EncFeedState*>(userData);
    if (state.handedOver) {
        ioPackets = 0;
        return kStatusNoMoreInput;
    }
    state.handedOver = true;
    ioPackets = state.frames;
    input.data = state.samples;
    // For a stereo block, 960 * 2 * 4 = 7680 bytes. The converter gets a pointer and not a copy,
    // so the samples must outlive the callback.
    input.byteSize = state.frames * state.channels * static_cast<std::uint32_t>(sizeof(float));
    input.packetDescriptions = nullptr;
    return kConverterOk;
}

struct DecFeedState {
    const std::uint8_t* packet = nullptr;  // null: the packet was lost
    std::uint32_t size = 0;
    bool handedOver = false;
    // Kept here and not in the callback's own frame, because the converter reads it after
    // opusDecFeed has returned.
    PacketDescription description;
};

// The packet on the first call (an empty one asks for concealment), then
// "no more for now".
ConverterStatus opusDecFeed(std::uint32_t& ioPackets, ConverterInput& input, void* userData) {
    auto& state = *static_cast<DecFeedState*>(userData);
    if (state.handedOver) {
        ioPackets = 0;
        return kStatusNoMoreInput;
    }
    state.handedOver = true;
    // A lost packet still counts as one packet, of zero bytes. Reporting zero packets would mean
    // the end of input instead.
    const std::uint32_t size = state.packet != nullptr ? state.size : 0;
    state.description = {0, 0, size};
    ioPackets = 1;
    input.data = state.packet;
    input.byteSize = size;
    input.packetDescriptions = &state.description;
    return kConverterOk;
}

// Returns an empty vector when the converter has no cookie or a query fails; decoders treat an
// empty cookie as none.
std::vector<std::uint8_t> readCookie(platform::AudioConverter& converter) {
    std::uint32_t size = 0;
    if (converter.getPropertyInfo(ConverterProperty::CompressionMagicCookie, size) != kConverterOk || size == 0)
        return {};
    std::vector<std::uint8_t> cookie(size);
    if (converter.getProperty(ConverterProperty::CompressionMagicCookie, size, cookie.data()) != kConverterOk)
        return {};
    // Trims the buffer if the size is now smaller; the min keeps it from growing past what was
    // allocated.
    cookie.resize(std::min<std::size_t>(size, cookie.size()));
    return cookie;
}

// Asks for restricted low delay unless disabled, then records what the
// encoder reports.
void applyApplicationMode(OpusStream& stream) {
    platform::AudioConverter& converter = *stream.converter;
    // When disabled, the mode is only read and recorded, never set.
    if (opusApplicationModeDisabled()) {
        std::int32_t mode = -1;
        if (platform::getConverterValue(converter, ConverterProperty::ApplicationMode, mode) != kConverterOk)
            mode = -1;
        stream.applicationMode = gOpusMode = mode;
        return;
    }
    const ConverterStatus setStatus =
        platform::setConverterValue(converter, ConverterProperty::ApplicationMode, kOpusModeRequested);
    // The value is read back because a successful set alone does not show which mode is in force;
    // -1 stands for unknown.
    std::int32_t mode = -1;
    const ConverterStatus readStatus = platform::getConverterValue(converter, ConverterProperty::ApplicationMode, mode);
    if (readStatus != kConverterOk)
        mode = -1;
    stream.applicationMode = gOpusMode = mode;
    // A mismatch is logged but does not fail the open, so the encoder goes on in whatever mode it
    // has.
    if ((setStatus != kConverterOk || readStatus != kConverterOk || mode != kOpusModeRequested) && !gOpusModeLogged) {
        workerLog(
            "opus: application mode 'aplc'=%d NOT applied (set %d '%s', read-back %d '%s' = %d): the encoder "
            "stays in its default (VOIP: high-passed lows)",
            int(kOpusModeRequested), int(setStatus), fourCharText(setStatus).c_str(), int(readStatus),
            fourCharText(readStatus).c_str(), int(mode));
        gOpusModeLogged = true;
    }
}

}  // namespace

bool opusApplicationModeDisabled() {
    // The static is initialised on the first call, so later changes to the environment have no
    // effect. The match is exact: an unset variable or any value but "off" gives false.
    static const bool disabled = [] {
        const char* value = std::getenv("RV_OPUS_APLC");
        return value != nullptr && std::strcmp(value, "off") == 0;
    }();
    return disabled;
}

// Creates the converter, applies the settings, then reads back what the encoder really uses.
// Refused settings are only logged; opening fails if the converter cannot be created or reports a
// packet length other than 960 frames. The caller must drop the stream on false.
bool openOpusEncoder(OpusStream& stream, std::uint8_t channels, std::uint32_t bitRate) {
    std::unique_ptr<platform::AudioConverter> converter;
    const ConverterStatus created =
        platform::newAudioConverter(opusPcmDescription(channels), opusCompressedDescription(channels), converter);
    if (created != kConverterOk || !converter) {
        workerLog("opus encoder AudioConverterNew(ch=%u) failed: %d '%s'", unsigned(channels), int(created),
                  fourCharText(created).c_str());
        return false;
    }
    stream.converter = std::move(converter);
    stream.isEncoder = true;
    stream.channels = channels;
    platform::AudioConverter& c = *stream.converter;

    if (ConverterStatus s = platform::setConverterValue(c, ConverterProperty::BitRateControlMode,
                                                        platform::kBitRateControlModeConstant);
        s != kConverterOk) {
        workerLog("opus: set CBR failed: %d '%s'", int(s), fourCharText(s).c_str());
    }
    if (ConverterStatus s = platform::setConverterValue(c, ConverterProperty::EncodeBitRate, bitRate);
        s != kConverterOk) {
        workerLog("opus: set bitrate %u failed: %d '%s'", unsigned(bitRate), int(s), fourCharText(s).c_str());
    }
    applyApplicationMode(stream);

    (void)platform::getConverterValue(c, ConverterProperty::EncodeBitRate, stream.bitrate);
    // The open reply reports these values, so a refused setting shows there as the value in force.
    // When a query fails, the field keeps its default.
    if (std::uint32_t mode = 0;
        platform::getConverterValue(c, ConverterProperty::BitRateControlMode, mode) == kConverterOk) {
        stream.cbr = mode == platform::kBitRateControlModeConstant;
    }
    if (platform::PrimeInfo prime;
        platform::getConverterValue(c, ConverterProperty::PrimeInfo, prime) == kConverterOk) {
        stream.priming = prime.leadingFrames;
    }
    (void)platform::getConverterValue(c, ConverterProperty::MaximumOutputPacketSize, stream.maxPacketBytes);
    // opusEncodeBlock sizes its output buffer from this value, so zero would leave the converter
    // no room.
    if (stream.maxPacketBytes == 0)
        stream.maxPacketBytes = kOpusFallbackMaxPacketBytes;

    platform::StreamDescription output;
    // A failed query is let through; only a reported mismatch stops the open.
    if (platform::getConverterValue(c, ConverterProperty::CurrentOutputStreamDescription, output) == kConverterOk &&
        output.framesPerPacket != kOpusFramesPerPacket) {
        workerLog("opus: encoder framesPerPacket %u, need %u", unsigned(output.framesPerPacket),
                  unsigned(kOpusFramesPerPacket));
        return false;
    }
    // Even an empty cookie is stored, so later encoders with this channel count do not ask again.
    if (gOpusCookie.find(channels) == gOpusCookie.end())
        gOpusCookie[channels] = readCookie(c);
    return true;
}

// Builds the reverse of the encoder's conversion. A missing or refused cookie does not stop the
// decoder from opening.
bool openOpusDecoderRaw(OpusStream& stream, std::uint8_t channels) {
    std::unique_ptr<platform::AudioConverter> converter;
    const ConverterStatus created =
        platform::newAudioConverter(opusCompressedDescription(channels), opusPcmDescription(channels), converter);
    if (created != kConverterOk || !converter) {
        workerLog("opus decoder AudioConverterNew(ch=%u) failed: %d '%s'", unsigned(channels), int(created),
                  fourCharText(created).c_str());
        return false;
    }
    stream.converter = std::move(converter);
    stream.isEncoder = false;
    stream.channels = channels;
    if (auto cookie = gOpusCookie.find(channels); cookie != gOpusCookie.end() && !cookie->second.empty()) {
        const ConverterStatus s =
            stream.converter->setProperty(ConverterProperty::DecompressionMagicCookie,
                                          static_cast<std::uint32_t>(cookie->second.size()), cookie->second.data());
        if (s != kConverterOk) {
            workerLog("opus: decoder cookie refused: %d '%s' (continuing without)", int(s), fourCharText(s).c_str());
        }
    }
    // One float per channel. opusDecodeOne copies into it without resizing, and fadeOutFrom takes
    // the channel count from its size.
    stream.lastFrame.assign(channels, 0.0f);
    return true;
}

bool opusEncodeBlock(OpusStream& stream, std::span<const float> samples,
                     std::vector<std::vector<std::uint8_t>>& packets) {
    stream.inputBufferIndex ^= 1;
    std::vector<float>& input = stream.inputBuffers[std::size_t(stream.inputBufferIndex)];
    input.assign(samples.begin(), samples.end());

    // Enough for the most packets one call may return: with the fallback size, 4 * 1500 = 6000
    // bytes.
    std::vector<std::uint8_t> output(std::size_t(stream.maxPacketBytes) * 4);
    PacketDescription descriptions[kEncodeMaxPackets];
    platform::ConverterOutput room{output.data(), static_cast<std::uint32_t>(output.size())};
    // Goes in as the room in `descriptions` and comes back as the number of packets produced.
    std::uint32_t count = kEncodeMaxPackets;
    EncFeedState feed{input.data(), static_cast<std::uint32_t>(input.size() / stream.channels), stream.channels, false};
    const ConverterStatus status = stream.converter->fillComplexBuffer(opusEncFeed, &feed, count, room, descriptions);
    // kStatusNoMoreInput is the feed's own answer to a second call, so it ends a normal block and
    // any packets produced still count.
    if (status != kConverterOk && status != kStatusNoMoreInput) {
        workerLog("opus encode failed: %d '%s'", int(status), fourCharText(status).c_str());
        return false;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        // The packets share one output buffer; each description gives the offset and size of its
        // own.
        const std::uint8_t* start = output.data() + descriptions[i].startOffset;
        packets.emplace_back(start, start + descriptions[i].dataByteSize);
    }
    return true;
}

long opusDecodeOne(OpusStream& stream, const std::uint8_t* packet, std::uint32_t packetSize,
                   std::vector<float>& samples, ConverterStatus* status) {
    const std::size_t channels = stream.channels;
    samples.assign(kDecodeRoomFrames * channels, 0.0f);
    // The room is given in bytes: for stereo, 1920 * 2 * 4 = 15360.
    platform::ConverterOutput room{samples.data(), static_cast<std::uint32_t>(samples.size() * sizeof(float))};
    std::uint32_t frames = kDecodeRoomFrames;
    DecFeedState feed{packet, packetSize, false, {}};
    const ConverterStatus result = stream.converter->fillComplexBuffer(opusDecFeed, &feed, frames, room, nullptr);
    // Set before the error check, so the caller can tell a converter error from a mere lack of
    // output.
    if (status != nullptr)
        *status = result;
    if (result != kConverterOk && result != kStatusNoMoreInput) {
        // Failed concealment is not logged, since the caller then makes its own fade-out.
        if (packet != nullptr)
            workerLog("opus decode failed: %d '%s'", int(result), fourCharText(result).c_str());
        return -1;
    }
    samples.resize(std::size_t(frames) * channels);
    // With no frames `samples` is empty, and stepping back from its end below would leave the
    // vector.
    if (frames == 0)
        return 0;
    std::copy(samples.end() - std::ptrdiff_t(channels), samples.end(), stream.lastFrame.begin());
    return frames;
}

void resetOpusDecoder(OpusStream& stream) {
    if (!stream.converter)
        return;
    // The cookie is set again after the reset, and a refusal is ignored as it is on opening.
    // Clearing lastFrame makes a loss right after the reset fade from silence.
    stream.converter->reset();
    if (auto cookie = gOpusCookie.find(stream.channels); cookie != gOpusCookie.end() && !cookie->second.empty()) {
        (void)stream.converter->setProperty(ConverterProperty::DecompressionMagicCookie,
                                            static_cast<std::uint32_t>(cookie->second.size()), cookie->second.data());
    }
    std::fill(stream.lastFrame.begin(), stream.lastFrame.end(), 0.0f);
}

// Destroys the streams with their converters, but keeps the stored cookies and the recorded mode.
void destroyAllOpusStreams() { gOpus.clear(); }

}  // namespace ravelto::codec_worker
