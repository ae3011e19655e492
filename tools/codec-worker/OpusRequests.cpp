/*
 * Serves the capabilities query and the life of an Opus stream: open, encode or decode, close.
 * Open puts a stream into the shared map gOpus under the id the client chose; encode and decode
 * then find it there, and need the same direction and channel count as at opening. The codec work
 * is left to the functions of OpusStream, and results are packed into a Reply. Bad input and codec
 * errors come back as a failure reply.
 */
#include "codec-worker/OpusRequests.h"

#include <string>

#include "codec-worker/ConverterStatus.h"
#include "codec-worker/OpusCalibration.h"
#include "codec-worker/OpusStream.h"
#include "codec-worker/Pcm.h"
#include "codec-worker/WorkerLog.h"

namespace ravelto::codec_worker {
namespace {

constexpr std::uint8_t kLostFlag = 0x01;
// Stream id (4), direction (1) and bit rate (4).
constexpr std::size_t kOpenPayloadBytes = 9;
// Five 32-bit fields and the one-byte CBR flag: 5 * 4 + 1 = 21.
constexpr std::size_t kOpenReplyBytes = 21;

// Types 4 to 6 carry 20 ms of mono or stereo audio at 48 kHz.
bool opusHeaderOk(const RequestHeader& h) {
    return (h.channels == 1 || h.channels == 2) && h.sampleRate == kOpusSampleRate && h.frames == kOpusFramesPerPacket;
}

// The open stream with this id when it has the wanted direction and channels.
OpusStream* findStream(std::uint32_t id, bool encoder, std::uint8_t channels) {
    const auto it = gOpus.find(id);
    if (it == gOpus.end())
        return nullptr;
    OpusStream& stream = *it->second;
    if (stream.isEncoder != encoder || stream.channels != channels || !stream.converter)
        return nullptr;
    return &stream;
}

Reply decodedReply(std::uint8_t kind, const std::vector<float>& samples, std::uint32_t frames) {
    std::vector<std::uint8_t> payload;
    // Kind (1) and frame count (4), then 3 bytes a sample: a stereo packet takes 5 + 1920 * 3 =
    // 5765 bytes.
    payload.reserve(5 + samples.size() * 3);
    appendU8(payload, kind);
    appendU32(payload, frames);
    appendFloatsAsWire(payload, samples);
    return Reply::success(std::move(payload));
}

}  // namespace

Reply handleCapabilities(const Request&) {
    const std::string json = capabilitiesJson();
    return Reply::success(std::vector<std::uint8_t>(json.begin(), json.end()));
}

Reply handleOpusOpen(const Request& request) {
    const RequestHeader& h = request.header;
    if (!opusHeaderOk(h) || request.payload.size() != kOpenPayloadBytes)
        return Reply::failure();
    const std::int32_t align = opusAlign(h.channels);
    if (align == kOpusUnusable)
        return Reply::failure();

    ByteReader reader(request.payload);
    std::uint32_t id = 0;
    std::uint8_t direction = 0;
    std::uint32_t bitRate = 0;
    // The exact size check above means these reads cannot run short, so their results are ignored.
    reader.u32(id);
    reader.u8(direction);
    reader.u32(bitRate);
    const bool encoder = direction == 0;
    // Direction 0 encodes and 1 decodes. A decoder's bit rate field must be present, but its value
    // is not checked.
    if (direction > 1 || (encoder && (bitRate < kMinOpusBitRate || bitRate > kMaxOpusBitRate)))
        return Reply::failure();

    // An id in use is replaced. The old stream is gone even if the new one then fails to open,
    // whereas the rejections above leave it in place.
    gOpus.erase(id);
    auto stream = std::make_unique<OpusStream>();
    bool opened = false;
    if (encoder) {
        opened = openOpusEncoder(*stream, h.channels, bitRate);
    } else {
        opened = openOpusDecoderRaw(*stream, h.channels);
        stream->priming = gOpusPriming[h.channels];
    }
    if (!opened)
        return Reply::failure();
    stream->align = align;

    std::vector<std::uint8_t> payload;
    payload.reserve(kOpenReplyBytes);
    appendU32(payload, stream->priming);
    appendU32(payload, kOpusFramesPerPacket);
    appendU32(payload, stream->bitrate);
    appendU32(payload, stream->maxPacketBytes);
    appendU8(payload, stream->cbr ? 1 : 0);
    appendU32(payload, static_cast<std::uint32_t>(stream->align));
    // Stored only after a successful open, and after the reply is built, because the move leaves
    // `stream` null.
    gOpus[id] = std::move(stream);
    return Reply::success(std::move(payload));
}

Reply handleOpusEncode(const Request& request) {
    const RequestHeader& h = request.header;
    if (!opusHeaderOk(h))
        return Reply::failure();
    const std::size_t pcmBytes = std::size_t(kOpusFramesPerPacket) * h.channels * 3;
    if (request.payload.size() != 4 + pcmBytes)
        return Reply::failure();
    OpusStream* stream = findStream(ByteReader::loadU32(request.payload.data()), true, h.channels);
    if (stream == nullptr)
        return Reply::failure();

    std::vector<float> samples(std::size_t(kOpusFramesPerPacket) * h.channels);
    wireToFloat(request.payload.subspan(4), samples);
    std::vector<std::vector<std::uint8_t>> packets;
    if (!opusEncodeBlock(*stream, samples, packets))
        return Reply::failure();

    std::vector<std::uint8_t> payload;
    // A count of zero is still a success: the converter may take a block without giving a packet
    // yet.
    appendU16(payload, static_cast<std::uint16_t>(packets.size()));
    for (const auto& packet : packets) {
        appendU16(payload, static_cast<std::uint16_t>(packet.size()));
        appendBytes(payload, packet);
    }
    return Reply::success(std::move(payload));
}

Reply handleOpusDecode(const Request& request) {
    const RequestHeader& h = request.header;
    if (!opusHeaderOk(h) || request.payload.size() <= 4)
        return Reply::failure();
    ByteReader reader(request.payload);
    std::uint32_t id = 0;
    std::uint8_t flags = 0;
    reader.u32(id);
    reader.u8(flags);
    OpusStream* stream = findStream(id, false, h.channels);
    if (stream == nullptr)
        return Reply::failure();
    // Only this bit counts; for a lost packet, bytes after the flags are ignored.
    const bool lost = (flags & kLostFlag) != 0;
    std::vector<float> samples;

    if (!lost) {
        const std::size_t packetBytes = request.payload.size() - 5;
        if (packetBytes < 1 || packetBytes > kMaxOpusPacketBytes)
            return Reply::failure();
        const long frames =
            opusDecodeOne(*stream, request.payload.data() + 5, static_cast<std::uint32_t>(packetBytes), samples);
        if (frames < 0) {
            resetOpusDecoder(*stream);
            return Reply::failure();
        }
        // Until the first frames arrive, a short or empty result is accepted. After that, anything
        // but 960 frames resets the decoder and fails.
        if (stream->started && frames != long(kOpusFramesPerPacket)) {
            workerLog("opus decode gave %ld frames (want %u): reset", frames, unsigned(kOpusFramesPerPacket));
            resetOpusDecoder(*stream);
            return Reply::failure();
        }
        if (frames > 0)
            stream->started = true;
        return decodedReply(kDecodedPacket, samples, static_cast<std::uint32_t>(frames));
    }

    // A lost packet always yields 20 ms: the codec's concealment when it
    // manages a whole packet, else a short fade from the last frame heard.
    const std::vector<float> lastHeard = stream->lastFrame;
    platform::ConverterStatus status = platform::kConverterOk;
    // This call overwrites lastFrame even when it yields too few frames, say 480, whose samples
    // are then dropped. The fade therefore starts from the copy taken before it.
    const long frames = opusDecodeOne(*stream, nullptr, 0, samples, &status);
    if (frames == long(kOpusFramesPerPacket))
        return decodedReply(kConcealedByCodec, samples, kOpusFramesPerPacket);
    // Running out of input is no error, so a merely short result keeps the decoder's state.
    if (status != platform::kConverterOk && status != kStatusNoMoreInput)
        resetOpusDecoder(*stream);
    samples = fadeOutFrom(lastHeard, kOpusFramesPerPacket);
    // The fade ended in silence, so a second loss in a row must start from zero and not repeat the
    // old sample.
    std::fill(stream->lastFrame.begin(), stream->lastFrame.end(), 0.0f);
    return decodedReply(kConcealedByFadeOut, samples, kOpusFramesPerPacket);
}

Reply handleOpusClose(const Request& request) {
    if (request.payload.size() != 4)
        return Reply::failure();
    // Closing an id that is not open also succeeds.
    gOpus.erase(ByteReader::loadU32(request.payload.data()));
    return Reply::success();
}

}  // namespace ravelto::codec_worker
