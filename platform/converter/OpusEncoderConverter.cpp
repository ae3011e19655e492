// PCM (interleaved 32-bit float) -> Opus on libopus. Input is gathered into
// whole packets of `framesPerPacket` frames; each becomes one output packet.

#include <opus/opus.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/converter/ConverterBackends.h"
#include "platform/converter/OpusHead.h"
#include "platform/converter/PendingPackets.h"

namespace ravelto::platform::detail {
namespace {

// The largest Opus frame; packets of up to 20 ms hold one frame.
constexpr std::uint32_t kMaxPacketBytes = 1275;
// Larger than kMaxPacketBytes, so the buffer itself does not limit a packet.
constexpr int kScratchBytes = 4000;

// Returns -1 for an unknown mode, which cannot clash with libopus's positive application
// constants.
int toOpusApplication(std::int32_t mode) {
    switch (mode) {
        case kApplicationModeVoice:
            return OPUS_APPLICATION_VOIP;
        case kApplicationModeAudio:
            return OPUS_APPLICATION_AUDIO;
        case kApplicationModeRestrictedLowDelay:
            return OPUS_APPLICATION_RESTRICTED_LOWDELAY;
        default:
            return -1;
    }
}

// The default branch covers OPUS_APPLICATION_VOIP, the application that start() selects.
std::int32_t fromOpusApplication(int application) {
    switch (application) {
        case OPUS_APPLICATION_AUDIO:
            return kApplicationModeAudio;
        case OPUS_APPLICATION_RESTRICTED_LOWDELAY:
            return kApplicationModeRestrictedLowDelay;
        default:
            return kApplicationModeVoice;
    }
}

// The buffer may be larger than the value; ioSize is then lowered to the bytes written. When it is
// too small, nothing is changed.
template <class T>
ConverterStatus copyOut(const T& value, std::uint32_t& ioSize, void* data) {
    if (ioSize < sizeof(T))
        return kConverterBadPropertySize;
    std::memcpy(data, &value, sizeof(T));
    ioSize = sizeof(T);
    return kConverterOk;
}

// Stricter than copyOut: the size must match exactly, so a value of the wrong type width is
// refused instead of being read in part.
template <class T>
bool readIn(std::uint32_t size, const void* data, T& value) {
    if (size != sizeof(T) || data == nullptr)
        return false;
    std::memcpy(&value, data, sizeof(T));
    return true;
}

// Turns float PCM of any chunk size into Opus packets of one fixed length. fillComplexBuffer pulls
// input into block_, encodeBlock compresses the block once it is full and queues the result in
// pending_, and the loop drains that queue into the caller's buffer. Settings live in the libopus
// encoder itself: the property methods read and write them there, so no second copy can drift.
// start() has to succeed before these methods are used.
class OpusEncoderConverter final : public AudioConverter {
public:
    // block_ holds exactly one packet: 960 stereo frames take 1920 floats.
    OpusEncoderConverter(unsigned channels, unsigned sampleRate, unsigned framesPerPacket)
        : channels_(channels),
          sampleRate_(sampleRate),
          framesPerPacket_(framesPerPacket),
          block_(std::size_t(framesPerPacket) * channels),
          scratch_(kScratchBytes) {}

    ~OpusEncoderConverter() override {
        // The pointer is null if start() failed to create the encoder.
        if (encoder_ != nullptr)
            opus_encoder_destroy(encoder_);
    }

    // Two copies would own, and destroy, the same encoder.
    OpusEncoderConverter(const OpusEncoderConverter&) = delete;
    OpusEncoderConverter& operator=(const OpusEncoderConverter&) = delete;

    // Checks both the error code and the pointer. The application chosen here can be changed
    // through setProperty until encoding begins.
    ConverterStatus start() {
        int error = OPUS_OK;
        // The codec's default application is voice.
        encoder_ = opus_encoder_create(static_cast<opus_int32>(sampleRate_), static_cast<int>(channels_),
                                       OPUS_APPLICATION_VOIP, &error);
        return error == OPUS_OK && encoder_ != nullptr ? kConverterOk : kConverterCodecError;
    }

    // Drops the partly gathered packet and the packets not yet handed out, and lets input be
    // requested again after an end of input.
    ConverterStatus reset() override {
        opus_encoder_ctl(encoder_, OPUS_RESET_STATE);
        buffered_ = 0;
        inputEnded_ = false;
        pending_.clear();
        return kConverterOk;
    }

    // On return ioOutputPackets and output.byteSize tell what was written, on errors too. Draining
    // comes first in each round, so packets left by an earlier call go out before new input is
    // requested.
    ConverterStatus fillComplexBuffer(ConverterInputProc inputProc, void* userData, std::uint32_t& ioOutputPackets,
                                      ConverterOutput& output, PacketDescription* descriptions) override {
        const std::uint32_t wanted = ioOutputPackets;
        std::uint32_t written = 0;
        std::uint32_t bytesUsed = 0;
        const auto finish = [&](ConverterStatus status) {
            ioOutputPackets = written;
            output.byteSize = bytesUsed;
            return status;
        };
        for (;;) {
            if (!pending_.drainInto(output, wanted, written, bytesUsed, descriptions)) {
                return finish(kConverterOutputTooSmall);
            }
            // Past this line the queue is empty and more packets are wanted, so input is needed.
            // Packets still queued mean the output cannot take more now.
            if (written == wanted || !pending_.empty() || inputEnded_)
                return finish(kConverterOk);

            // Asks just for what completes the packet: with 480 of 960 frames gathered, 480. The
            // request cannot be 0, because encodeBlock empties the block whenever it is full.
            std::uint32_t frames = framesPerPacket_ - buffered_;
            ConverterInput input;
            const ConverterStatus status = inputProc(frames, input, userData);
            // Frames gathered so far stay in block_, so a later call can continue the same packet.
            if (status != kConverterOk)
                return finish(status);
            if (frames == 0) {
                // End of input: a partial packet is completed with silence.
                inputEnded_ = true;
                // Input that ends on a packet border adds no packet of pure silence.
                if (buffered_ > 0) {
                    // With 300 of 960 stereo frames gathered, floats 600 to 1919 are zeroed; they
                    // may still hold samples of the packet before.
                    std::fill(block_.begin() + std::ptrdiff_t(buffered_) * channels_, block_.end(), 0.0f);
                    buffered_ = framesPerPacket_;
                    if (ConverterStatus encoded = encodeBlock(); encoded != kConverterOk)
                        return finish(encoded);
                }
                // The next round drains the last packet and then stops at the inputEnded_ test.
                continue;
            }
            // Division avoids overflow in the size check. A stereo frame takes 8 bytes, so 7680
            // bytes cover 960 frames.
            if (input.data == nullptr || input.byteSize / (channels_ * sizeof(float)) < frames) {
                return finish(kConverterBadInputData);
            }
            const auto* samples = static_cast<const float*>(input.data);
            // The callback may supply more than was requested. From an empty block, 2000 frames at
            // 960 per packet give two packets and leave 80 frames gathered.
            while (frames > 0) {
                const std::uint32_t take = std::min(frames, framesPerPacket_ - buffered_);
                std::memcpy(block_.data() + std::size_t(buffered_) * channels_, samples,
                            std::size_t(take) * channels_ * sizeof(float));
                samples += std::size_t(take) * channels_;
                buffered_ += take;
                frames -= take;
                if (buffered_ == framesPerPacket_) {
                    if (ConverterStatus encoded = encodeBlock(); encoded != kConverterOk)
                        return finish(encoded);
                }
            }
        }
    }

    ConverterStatus getPropertyInfo(ConverterProperty property, std::uint32_t& size) override {
        switch (property) {
            case ConverterProperty::CompressionMagicCookie:
                // The header is built afresh on each query, because the look-ahead stored in it
                // can change with the application mode.
                size = static_cast<std::uint32_t>(cookie().size());
                return kConverterOk;
            case ConverterProperty::EncodeBitRate:
            case ConverterProperty::BitRateControlMode:
            case ConverterProperty::MaximumOutputPacketSize:
                size = sizeof(std::uint32_t);
                return kConverterOk;
            case ConverterProperty::ApplicationMode:
                size = sizeof(std::int32_t);
                return kConverterOk;
            case ConverterProperty::PrimeInfo:
                size = sizeof(PrimeInfo);
                return kConverterOk;
            case ConverterProperty::CurrentOutputStreamDescription:
                size = sizeof(StreamDescription);
                return kConverterOk;
            default:
                return kConverterPropertyNotSupported;
        }
    }

    ConverterStatus getProperty(ConverterProperty property, std::uint32_t& ioSize, void* data) override {
        switch (property) {
            case ConverterProperty::CompressionMagicCookie: {
                const std::vector<std::uint8_t> head = cookie();
                if (ioSize < head.size())
                    return kConverterBadPropertySize;
                std::memcpy(data, head.data(), head.size());
                ioSize = static_cast<std::uint32_t>(head.size());
                return kConverterOk;
            }
            case ConverterProperty::EncodeBitRate: {
                opus_int32 bitRate = 0;
                if (opus_encoder_ctl(encoder_, OPUS_GET_BITRATE(&bitRate)) != OPUS_OK)
                    return kConverterCodecError;
                // Reports the rate libopus uses, which may differ from the one that was set.
                return copyOut(static_cast<std::uint32_t>(bitRate), ioSize, data);
            }
            case ConverterProperty::BitRateControlMode: {
                opus_int32 vbr = 0;
                opus_int32 constrained = 0;
                opus_encoder_ctl(encoder_, OPUS_GET_VBR(&vbr));
                opus_encoder_ctl(encoder_, OPUS_GET_VBR_CONSTRAINT(&constrained));
                // The constraint flag matters only while VBR is on, so VBR is tested first.
                const std::uint32_t mode = vbr == 0           ? kBitRateControlModeConstant
                                           : constrained != 0 ? kBitRateControlModeVariableConstrained
                                                              : kBitRateControlModeVariable;
                return copyOut(mode, ioSize, data);
            }
            case ConverterProperty::ApplicationMode: {
                opus_int32 application = 0;
                if (opus_encoder_ctl(encoder_, OPUS_GET_APPLICATION(&application)) != OPUS_OK)
                    return kConverterCodecError;
                return copyOut(fromOpusApplication(application), ioSize, data);
            }
            case ConverterProperty::PrimeInfo:
                // The look-ahead is given in frames at the converter's own rate, whereas the
                // cookie stores it at 48 kHz.
                return copyOut(PrimeInfo{lookahead(), 0}, ioSize, data);
            case ConverterProperty::MaximumOutputPacketSize:
                // A fixed upper bound that does not depend on the bit rate in force.
                return copyOut(kMaxPacketBytes, ioSize, data);
            case ConverterProperty::CurrentOutputStreamDescription: {
                StreamDescription description;
                description.sampleRate = sampleRate_;
                description.formatId = kFormatOpus;
                description.framesPerPacket = framesPerPacket_;
                description.channelsPerFrame = channels_;
                return copyOut(description, ioSize, data);
            }
            default:
                return kConverterPropertyNotSupported;
        }
    }

    // Checks the size, then the value, and only then calls libopus, so a malformed request leaves
    // the encoder unchanged.
    ConverterStatus setProperty(ConverterProperty property, std::uint32_t size, const void* data) override {
        switch (property) {
            case ConverterProperty::EncodeBitRate: {
                std::uint32_t bitRate = 0;
                if (!readIn(size, data, bitRate))
                    return kConverterBadPropertySize;
                // libopus uses negative numbers as special bit rates. Without the upper bound
                // 4294967295 would turn into -1, which is OPUS_BITRATE_MAX, instead of being
                // refused.
                if (bitRate == 0 || bitRate > INT_MAX)
                    return kConverterBadPropertyValue;
                // libopus clamps the rate to what the channel count supports; the
                // caller reads the effective rate back.
                return opus_encoder_ctl(encoder_, OPUS_SET_BITRATE(static_cast<opus_int32>(bitRate))) == OPUS_OK
                           ? kConverterOk
                           : kConverterBadPropertyValue;
            }
            case ConverterProperty::BitRateControlMode: {
                std::uint32_t mode = 0;
                if (!readIn(size, data, mode))
                    return kConverterBadPropertySize;
                if (mode == kBitRateControlModeConstant) {
                    // The constraint flag keeps its old value; it has no effect without VBR, and
                    // both variable modes set it again.
                    opus_encoder_ctl(encoder_, OPUS_SET_VBR(0));
                } else if (mode == kBitRateControlModeVariableConstrained || mode == kBitRateControlModeVariable) {
                    opus_encoder_ctl(encoder_, OPUS_SET_VBR(1));
                    // Set in both variable modes, so switching from constrained to plain VBR
                    // clears the old constraint.
                    opus_encoder_ctl(encoder_,
                                     OPUS_SET_VBR_CONSTRAINT(mode == kBitRateControlModeVariableConstrained ? 1 : 0));
                } else {
                    return kConverterBadPropertyValue;
                }
                return kConverterOk;
            }
            case ConverterProperty::ApplicationMode: {
                std::int32_t mode = 0;
                if (!readIn(size, data, mode))
                    return kConverterBadPropertySize;
                const int application = toOpusApplication(mode);
                // Tells a mode this converter does not know from one that libopus refuses, which
                // is reported as locked.
                if (application < 0)
                    return kConverterBadPropertyValue;
                // libopus fixes the application once the first packet is encoded.
                return opus_encoder_ctl(encoder_, OPUS_SET_APPLICATION(application)) == OPUS_OK
                           ? kConverterOk
                           : kConverterPropertyLocked;
            }
            default:
                return kConverterPropertyNotSupported;
        }
    }

private:
    // Starts from 0 and clips negative values, so the unsigned result cannot wrap to a huge frame
    // count.
    std::uint32_t lookahead() const {
        opus_int32 frames = 0;
        opus_encoder_ctl(encoder_, OPUS_GET_LOOKAHEAD(&frames));
        return static_cast<std::uint32_t>(std::max<opus_int32>(frames, 0));
    }

    // The decoder drops `preSkip` frames at 48 kHz, the encoder's look-ahead.
    std::vector<std::uint8_t> cookie() const {
        OpusHead head;
        head.channels = channels_;
        // Scales from the input rate to 48 kHz: a look-ahead of 104 frames at 16000 Hz becomes 104
        // * 3 = 312.
        head.preSkip = static_cast<std::uint16_t>(lookahead() * (48000 / sampleRate_));
        head.inputSampleRate = sampleRate_;
        return buildOpusHead(head);
    }

    // Expects block_ to hold a full packet, with silence already filled in where input ran out.
    ConverterStatus encodeBlock() {
        const opus_int32 bytes = opus_encode_float(encoder_, block_.data(), static_cast<int>(framesPerPacket_),
                                                   scratch_.data(), kScratchBytes);
        // Emptied before the result is checked. If a full block stayed after a failure, the next
        // request would be for 0 frames, which the loop reads as the end of input.
        buffered_ = 0;
        if (bytes < 0)
            return kConverterCodecError;
        // Only the bytes libopus reports are queued, not the whole scratch buffer.
        pending_.push(scratch_.data(), static_cast<std::size_t>(bytes));
        return kConverterOk;
    }

    const unsigned channels_;
    const unsigned sampleRate_;
    const std::uint32_t framesPerPacket_;
    OpusEncoder* encoder_ = nullptr;
    std::vector<float> block_;  // the packet being gathered
    // Counted in frames, not floats, and below framesPerPacket_ whenever input is requested.
    std::uint32_t buffered_ = 0;
    // Stays set until reset(), so inputProc is not called again after it has reported the end.
    bool inputEnded_ = false;
    std::vector<unsigned char> scratch_;
    // Keeps packets that the caller's buffer had no room for until a later fillComplexBuffer call.
    PendingPackets pending_;
};

}  // namespace

// On failure the local object is destroyed and converter keeps its value. newAudioConverter has
// already checked the rate, channels and packet length, so block_ is not empty.
ConverterStatus newOpusEncoder(unsigned channels, unsigned sampleRate, unsigned framesPerPacket,
                               std::unique_ptr<AudioConverter>& converter) {
    auto encoder = std::make_unique<OpusEncoderConverter>(channels, sampleRate, framesPerPacket);
    if (ConverterStatus status = encoder->start(); status != kConverterOk)
        return status;
    converter = std::move(encoder);
    return kConverterOk;
}

}  // namespace ravelto::platform::detail
