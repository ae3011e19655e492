/*
 * Answers FLAC encode and decode requests with the cached converters. Both handlers check the
 * sizes, fetch and reset a converter, then run one fill, during which the converter pulls its
 * input through a feed callback whose state lives on the handler's stack. Encoding packs the
 * packets and the encoder's cookie into a bundle; decoding takes such a bundle apart and returns
 * plain PCM. A failed step gives a failure reply, never partial audio.
 */
#include "codec-worker/FlacRequests.h"

#include <vector>

#include "codec-worker/ConverterStatus.h"
#include "codec-worker/FlacBundle.h"
#include "codec-worker/FlacConverters.h"
#include "codec-worker/WorkerLog.h"

namespace ravelto::codec_worker {
namespace {

using platform::ConverterInput;
using platform::ConverterStatus;
using platform::PacketDescription;

// Must agree with the packed 24-bit layout in flacPcmDescription.
constexpr std::uint32_t kBytesPerSample = 3;
// Room beyond the PCM size, since FLAC output can come out larger than a short or noisy input.
constexpr std::uint32_t kEncodeOutputSlack = 8192;
// Also the length of the descriptions array. At 1024 frames per packet, 16 packets hold 16384
// frames.
constexpr std::uint32_t kEncodeMaxPackets = 16;

bool flacChannels(std::uint8_t channels) { return channels == 1 || channels == 2; }

// The feed divides by bytesPerFrame, so it must not be 0; the handler's channel check leaves only
// 3 or 6.
struct EncodeFeedState {
    Bytes pcm;
    std::uint32_t bytesPerFrame = 0;
    bool handedOver = false;
};

// Hands the whole block over on the first call; later calls end the input.
ConverterStatus encodeFeed(std::uint32_t& ioPackets, ConverterInput& input, void* userData) {
    auto& state = *static_cast<EncodeFeedState*>(userData);
    if (state.handedOver) {
        // Zero packets with an OK status ends the stream, so the encoder can finish its last
        // packet; kStatusNoMoreInput would only pause it.
        ioPackets = 0;
        return platform::kConverterOk;
    }
    state.handedOver = true;
    // For PCM a packet is one frame: 6144 bytes of stereo are 1024 packets.
    ioPackets = static_cast<std::uint32_t>(state.pcm.size() / state.bytesPerFrame);
    input.data = state.pcm.data();
    input.byteSize = static_cast<std::uint32_t>(state.pcm.size());
    input.packetDescriptions = nullptr;
    return platform::kConverterOk;
}

struct DecodeFeedState {
    const std::vector<Bytes>* packets = nullptr;
    std::size_t next = 0;
    // Kept in the state because the converter reads it after the callback has returned, when a
    // local would be gone.
    PacketDescription description;
};

// One FLAC packet per call; the end of the list ends the input.
ConverterStatus decodeFeed(std::uint32_t& ioPackets, ConverterInput& input, void* userData) {
    auto& state = *static_cast<DecodeFeedState*>(userData);
    if (state.next >= state.packets->size()) {
        ioPackets = 0;
        return platform::kConverterOk;
    }
    const Bytes packet = (*state.packets)[state.next++];
    // The offset is 0 because input.data points at this packet, not at the start of the bundle.
    state.description = {0, 0, static_cast<std::uint32_t>(packet.size())};
    ioPackets = 1;
    input.data = packet.data();
    input.byteSize = static_cast<std::uint32_t>(packet.size());
    input.packetDescriptions = &state.description;
    return platform::kConverterOk;
}

}  // namespace

Reply handleFlacEncode(const Request& request) {
    const RequestHeader& h = request.header;
    // The payload must match exactly: 1024 stereo frames are 1024 x 2 x 3 = 6144 bytes.
    if (!flacChannels(h.channels) || request.payload.size() != std::size_t(h.frames) * h.channels * kBytesPerSample) {
        return Reply::failure();
    }
    const std::vector<std::uint8_t>* cookie = nullptr;
    platform::AudioConverter* converter = getConverter(h.channels, h.sampleRate, true, &cookie);
    if (converter == nullptr)
        return Reply::failure();
    // The cached converter was last run to the end of another request's input; without the reset
    // that state would carry over.
    converter->reset();

    std::vector<std::uint8_t> output(request.payload.size() + kEncodeOutputSlack);
    PacketDescription descriptions[kEncodeMaxPackets];
    platform::ConverterOutput room{output.data(), static_cast<std::uint32_t>(output.size())};
    // Goes in as the room for packets and comes back as the number written.
    std::uint32_t packets = kEncodeMaxPackets;
    EncodeFeedState feed{request.payload, h.channels * kBytesPerSample};
    const ConverterStatus status = converter->fillComplexBuffer(encodeFeed, &feed, packets, room, descriptions);

    // Zero packets is a failure even with a good status, because a bundle needs at least one.
    if ((status != platform::kConverterOk && status != kStatusDone) || packets == 0) {
        const std::string text = fourCharText(status);
        workerLog("encode failed: st=%d ('%c%c%c%c') packets=%u", int(status), text[0], text[1], text[2], text[3],
                  unsigned(packets));
        return Reply::failure();
    }

    std::vector<Bytes> packetViews;
    packetViews.reserve(packets);
    for (std::uint32_t i = 0; i < packets; ++i) {
        const PacketDescription& d = descriptions[i];
        // Views into output, which must stay unchanged until appendFlacBundle has copied them.
        packetViews.push_back(Bytes(output).subspan(std::size_t(d.startOffset), d.dataByteSize));
    }
    std::vector<std::uint8_t> bundle;
    // 2 bytes for the cookie length, 6 for pcmBytes and packet count, 4 for each packet's size. A
    // 34-byte cookie and one 1000-byte packet make 2 + 34 + 6 + 1000 + 4 = 1046.
    bundle.reserve(2 + cookie->size() + 6 + room.byteSize + 4 * packets);
    appendFlacBundle(bundle, *cookie, static_cast<std::uint32_t>(request.payload.size()), packetViews);
    return Reply::success(std::move(bundle));
}

Reply handleFlacDecode(const Request& request) {
    const RequestHeader& h = request.header;
    if (!flacChannels(h.channels))
        return Reply::failure();
    const std::optional<FlacBundleView> bundle = parseFlacBundle(request.payload);
    if (!bundle)
        return Reply::failure();
    // Computed in 64 bits, so a product too large for the bundle's 32-bit field fails the
    // comparison instead of wrapping into a match.
    const std::uint64_t pcmBytes = std::uint64_t(h.frames) * h.channels * kBytesPerSample;
    if (bundle->pcmBytes != pcmBytes || bundle->packetCount < kMinBundlePackets ||
        bundle->packetCount > kMaxBundlePackets) {
        return Reply::failure();
    }

    platform::AudioConverter* converter = getConverter(h.channels, h.sampleRate, false);
    if (converter == nullptr)
        return Reply::failure();
    converter->reset();
    if (!bundle->cookie.empty()) {
        // A refused cookie leaves the decoder to find the frames on its own.
        (void)converter->setProperty(platform::ConverterProperty::DecompressionMagicCookie,
                                     static_cast<std::uint32_t>(bundle->cookie.size()), bundle->cookie.data());
    }

    std::vector<std::uint8_t> pcm(bundle->pcmBytes);
    platform::ConverterOutput room{pcm.data(), static_cast<std::uint32_t>(pcm.size())};
    // Goes in as the frames wanted and comes back as the frames decoded. A short decode fails
    // below, so a success reply holds exactly the requested length.
    std::uint32_t frames = h.frames;
    DecodeFeedState feed{&bundle->packets, 0, {}};
    const ConverterStatus status = converter->fillComplexBuffer(decodeFeed, &feed, frames, room, nullptr);
    if ((status != platform::kConverterOk && status != kStatusDone) || frames != h.frames)
        return Reply::failure();
    return Reply::success(std::move(pcm));
}

}  // namespace ravelto::codec_worker
