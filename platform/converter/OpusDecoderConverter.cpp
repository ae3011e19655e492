// Opus -> PCM (interleaved 32-bit float) on libopus. An input packet of zero
// bytes stands for a lost packet: the codec conceals it from the audio it
// decoded before. Right after creation or a reset there is nothing to
// conceal from, and such a packet produces no output.

#include <opus/opus.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/converter/ConverterBackends.h"
#include "platform/converter/OpusHead.h"

namespace ravelto::platform::detail {
namespace {

// The longest Opus packet is 120 ms.
constexpr int kMaxPacketFrames48k = 5760;

// Decodes Opus packets of any legal length into PCM requests of any size. decodePacket appends
// whole decoded packets to pcm_, and fillComplexBuffer copies out as much as fits and asks for
// more input once pcm_ is used up. What does not fit waits there, with pcmOffset_ marking the
// place, for the next call. start() must succeed before decoding, resetting or setting the cookie.
class OpusDecoderConverter final : public AudioConverter {
public:
    // Scales 120 ms to the output rate: 5760 frames at 48000 Hz, 5760 / 3 = 1920 at 16000 Hz.
    // maxPacketFrames_ must stay declared before scratch_, whose size is computed from it.
    OpusDecoderConverter(unsigned channels, unsigned sampleRate, unsigned framesPerPacket)
        : channels_(channels),
          sampleRate_(sampleRate),
          framesPerPacket_(framesPerPacket),
          maxPacketFrames_(kMaxPacketFrames48k / int(48000 / sampleRate)),
          scratch_(std::size_t(maxPacketFrames_) * channels) {}

    ~OpusDecoderConverter() override {
        if (decoder_ != nullptr)
            opus_decoder_destroy(decoder_);
    }

    // A copy would destroy the same decoder twice.
    OpusDecoderConverter(const OpusDecoderConverter&) = delete;
    OpusDecoderConverter& operator=(const OpusDecoderConverter&) = delete;

    ConverterStatus start() {
        int error = OPUS_OK;
        decoder_ = opus_decoder_create(static_cast<opus_int32>(sampleRate_), static_cast<int>(channels_), &error);
        return error == OPUS_OK && decoder_ != nullptr ? kConverterOk : kConverterCodecError;
    }

    // Decoded frames not yet handed out are dropped. Clearing hasHistory_ makes lost packets
    // silent in the output until a real packet has been decoded.
    ConverterStatus reset() override {
        opus_decoder_ctl(decoder_, OPUS_RESET_STATE);
        pcm_.clear();
        pcmOffset_ = 0;
        inputEnded_ = false;
        hasHistory_ = false;
        return kConverterOk;
    }

    // An output packet is one PCM frame, so ioOutputPackets counts frames. Their size is fixed,
    // which is why the packet descriptions are left unused.
    ConverterStatus fillComplexBuffer(ConverterInputProc inputProc, void* userData, std::uint32_t& ioOutputPackets,
                                      ConverterOutput& output, PacketDescription*) override {
        const std::size_t bytesPerFrame = channels_ * sizeof(float);
        // The smaller of request and buffer wins: 4096 bytes hold 512 stereo frames, even if 960
        // were wanted. A capacity of 0 returns at once without asking for input.
        const std::uint32_t capacity =
            std::min<std::uint32_t>(ioOutputPackets, std::uint32_t(output.byteSize / bytesPerFrame));
        auto* out = static_cast<float*>(output.data);
        std::uint32_t produced = 0;
        const auto finish = [&](ConverterStatus status) {
            ioOutputPackets = produced;
            output.byteSize = static_cast<std::uint32_t>(produced * bytesPerFrame);
            return status;
        };
        while (produced < capacity) {
            const std::size_t pendingFrames = (pcm_.size() - pcmOffset_) / channels_;
            if (pendingFrames > 0) {
                // With 960 stereo frames pending and room for 512, pcmOffset_ moves on by 1024
                // floats and 448 frames stay for the next call.
                const std::size_t take = std::min<std::size_t>(pendingFrames, capacity - produced);
                std::memcpy(out + std::size_t(produced) * channels_, pcm_.data() + pcmOffset_, take * bytesPerFrame);
                pcmOffset_ += take * channels_;
                produced += static_cast<std::uint32_t>(take);
                continue;
            }
            // Everything was handed out, so the vector can restart at the front instead of growing
            // with each packet.
            pcm_.clear();
            pcmOffset_ = 0;
            if (inputEnded_)
                break;

            std::uint32_t packets = 1;
            ConverterInput input;
            const ConverterStatus status = inputProc(packets, input, userData);
            if (status != kConverterOk)
                return finish(status);
            // No packets means the end of input, unlike one packet of zero bytes, which means a
            // loss. The end is remembered until reset().
            if (packets == 0) {
                inputEnded_ = true;
                break;
            }
            // Opus packets vary in length, so their borders are known only from the descriptions.
            if (input.packetDescriptions == nullptr)
                return finish(kConverterBadInputData);
            for (std::uint32_t i = 0; i < packets; ++i) {
                const PacketDescription& d = input.packetDescriptions[i];
                // The sum is formed in 64 bits so that it cannot wrap past the size check. A lost
                // packet skips the check, as it needs no data.
                if (d.dataByteSize > 0 && (input.data == nullptr || d.startOffset < 0 ||
                                           std::uint64_t(d.startOffset) + d.dataByteSize > input.byteSize)) {
                    return finish(kConverterBadInputData);
                }
                // The offset of an empty packet was not checked, so it is not applied.
                const auto* packet =
                    static_cast<const unsigned char*>(input.data) + (d.dataByteSize > 0 ? d.startOffset : 0);
                // Packets decoded earlier in this batch stay in pcm_ and are handed out first by
                // the next call.
                if (ConverterStatus decoded = decodePacket(packet, d.dataByteSize); decoded != kConverterOk) {
                    return finish(decoded);
                }
            }
        }
        return finish(kConverterOk);
    }

    ConverterStatus getPropertyInfo(ConverterProperty property, std::uint32_t& size) override {
        if (property != ConverterProperty::CurrentOutputStreamDescription)
            return kConverterPropertyNotSupported;
        size = sizeof(StreamDescription);
        return kConverterOk;
    }

    ConverterStatus getProperty(ConverterProperty property, std::uint32_t& ioSize, void* data) override {
        if (property != ConverterProperty::CurrentOutputStreamDescription)
            return kConverterPropertyNotSupported;
        if (ioSize < sizeof(StreamDescription))
            return kConverterBadPropertySize;
        StreamDescription description;
        description.sampleRate = sampleRate_;
        description.formatId = kFormatLinearPCM;
        description.formatFlags = kFormatFlagIsFloat | kFormatFlagIsPacked;
        // A packet is one frame, so both byte counts are equal: 8 for stereo.
        description.bytesPerPacket = channels_ * 4;
        description.framesPerPacket = 1;
        description.bytesPerFrame = channels_ * 4;
        description.channelsPerFrame = channels_;
        description.bitsPerChannel = 32;
        std::memcpy(data, &description, sizeof description);
        ioSize = sizeof description;
        return kConverterOk;
    }

    // Accepts an Opus header only if its channel count matches the decoder's. The gain is in steps
    // of 1/256 dB, so a value of 256 raises the output by 1 dB.
    ConverterStatus setProperty(ConverterProperty property, std::uint32_t size, const void* data) override {
        if (property != ConverterProperty::DecompressionMagicCookie)
            return kConverterPropertyNotSupported;
        const auto head = parseOpusHead(static_cast<const std::uint8_t*>(data), size);
        if (!head || head->channels != channels_)
            return kConverterBadPropertyValue;
        // The header's output gain is the decoder's to apply; the pre-skip is
        // left to the caller, who knows where its timeline starts.
        opus_decoder_ctl(decoder_, OPUS_SET_GAIN(head->outputGainQ8));
        return kConverterOk;
    }

private:
    // Decodes one packet, or conceals a lost one when size is 0, and appends the result to pcm_.
    // Both paths write to scratch_ first, since the length is known only afterwards.
    ConverterStatus decodePacket(const unsigned char* packet, std::uint32_t size) {
        int frames = 0;
        if (size == 0) {
            if (!hasHistory_)
                return kConverterOk;
            opus_int32 lastDuration = 0;
            opus_decoder_ctl(decoder_, OPUS_GET_LAST_PACKET_DURATION(&lastDuration));
            // The gap is assumed to be as long as the packet before it; the configured packet
            // length is the fallback.
            const int conceal = lastDuration > 0 ? lastDuration : static_cast<int>(framesPerPacket_);
            frames = opus_decode_float(decoder_, nullptr, 0, scratch_.data(), conceal, 0);
        } else {
            frames = opus_decode_float(decoder_, packet, static_cast<opus_int32>(size), scratch_.data(),
                                       maxPacketFrames_, 0);
        }
        // Negative values are libopus error codes. A damaged packet is reported as bad input,
        // other failures as codec errors.
        if (frames < 0)
            return frames == OPUS_INVALID_PACKET ? kConverterBadInputData : kConverterCodecError;
        hasHistory_ = true;
        // libopus counts frames per channel, so 960 stereo frames are 1920 floats.
        pcm_.insert(pcm_.end(), scratch_.begin(), scratch_.begin() + std::ptrdiff_t(frames) * channels_);
        return kConverterOk;
    }

    const unsigned channels_;
    const unsigned sampleRate_;
    const std::uint32_t framesPerPacket_;
    const int maxPacketFrames_;
    OpusDecoder* decoder_ = nullptr;
    std::vector<float> scratch_;
    std::vector<float> pcm_;  // decoded frames not yet handed out
    // Counted in floats, not frames; it moves by whole frames, so it stays a multiple of
    // channels_.
    std::size_t pcmOffset_ = 0;
    bool inputEnded_ = false;
    bool hasHistory_ = false;
};

}  // namespace

// Hands the decoder over only after start() has succeeded; on failure converter is left as it was.
ConverterStatus newOpusDecoder(unsigned channels, unsigned sampleRate, unsigned framesPerPacket,
                               std::unique_ptr<AudioConverter>& converter) {
    auto decoder = std::make_unique<OpusDecoderConverter>(channels, sampleRate, framesPerPacket);
    if (ConverterStatus status = decoder->start(); status != kConverterOk)
        return status;
    converter = std::move(decoder);
    return kConverterOk;
}

}  // namespace ravelto::platform::detail
