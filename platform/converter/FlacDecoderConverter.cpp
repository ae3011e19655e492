// FLAC -> PCM (packed signed 24-bit) on libFLAC. The decoder reads one byte
// stream: the magic cookie (the stream header), when one was set, followed by
// the packets the input callback supplies. A frame that fails its checks
// fails the fill instead of being replaced by silence.

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/converter/ConverterBackends.h"

namespace ravelto::platform::detail {
namespace {

// Bridges two pull models: fillComplexBuffer asks libFLAC for one step at a time, and libFLAC
// calls back into read for bytes and write for decoded samples. read hands out the cookie first
// and then the caller's packets, which nextPackets fetches through the input callback. write packs
// a block into pcm_, from which the fill copies as much as the caller has room for. Callbacks
// record failures in inputStatus_ and badData_, which the fill checks after every step. start must
// succeed before a fill or a reset.
constexpr unsigned kBytesPerSample = 3;
constexpr unsigned kOutputBits = 24;

class FlacDecoderConverter final : public AudioConverter {
public:
    FlacDecoderConverter(unsigned channels, unsigned sampleRate) : channels_(channels), sampleRate_(sampleRate) {}

    // Also covers a start() that failed after allocating the decoder.
    ~FlacDecoderConverter() override {
        if (decoder_ != nullptr)
            FLAC__stream_decoder_delete(decoder_);
    }

    // libFLAC keeps the address of this object as its client pointer and decoder_ has a single
    // owner, so a copy would break both.
    FlacDecoderConverter(const FlacDecoderConverter&) = delete;
    FlacDecoderConverter& operator=(const FlacDecoderConverter&) = delete;

    // Must run once, before any fill or reset, since both use decoder_ without a null test.
    ConverterStatus start() {
        decoder_ = FLAC__stream_decoder_new();
        if (decoder_ == nullptr)
            return kConverterCodecError;
        // A checksum mismatch would be reported by FLAC__stream_decoder_finish, which nothing here
        // calls.
        FLAC__stream_decoder_set_md5_checking(decoder_, false);
        // The null arguments are the seek, tell, length, end-of-file and metadata callbacks. Input
        // is strictly sequential, and its end is reported through the status that read returns.
        const FLAC__StreamDecoderInitStatus status = FLAC__stream_decoder_init_stream(
            decoder_, &FlacDecoderConverter::readCallback, nullptr, nullptr, nullptr, nullptr,
            &FlacDecoderConverter::writeCallback, nullptr, &FlacDecoderConverter::errorCallback, this);
        return status == FLAC__STREAM_DECODER_INIT_STATUS_OK ? kConverterOk : kConverterCodecError;
    }

    ConverterStatus reset() override {
        // The library is reset first, so a refusal leaves the buffers here as they were.
        // Afterwards it expects a stream from its beginning, which clearStream provides by
        // rewinding the cookie.
        if (!FLAC__stream_decoder_reset(decoder_))
            return kConverterCodecError;
        clearStream();
        return kConverterOk;
    }

    ConverterStatus fillComplexBuffer(ConverterInputProc inputProc, void* userData, std::uint32_t& ioOutputPackets,
                                      ConverterOutput& output, PacketDescription*) override {
        const std::uint32_t bytesPerFrame = channels_ * kBytesPerSample;
        // Limited by both the packet count and the byte room, rounded down to whole frames: 4096
        // bytes of stereo at 6 bytes a frame hold 682 frames.
        const std::uint32_t capacity = std::min(ioOutputPackets, output.byteSize / bytesPerFrame);
        auto* out = static_cast<std::uint8_t*>(output.data);
        std::uint32_t produced = 0;
        // Every exit goes through here, so frames copied before an error are still reported with
        // it. The callback pointer is dropped because it is only good for the current call.
        const auto finish = [&](ConverterStatus status) {
            ioOutputPackets = produced;
            output.byteSize = produced * bytesPerFrame;
            inputProc_ = nullptr;
            return status;
        };

        inputProc_ = inputProc;
        inputUserData_ = userData;
        if (FLAC__stream_decoder_get_state(decoder_) == FLAC__STREAM_DECODER_ABORTED) {
            // A previous fill stopped inside a frame; continue at the next frame.
            FLAC__stream_decoder_flush(decoder_);
        }
        // Alternates between draining pcm_ and decoding the next block. With room for 5000 frames
        // and blocks of 4096, the first block is copied whole, 904 frames come from the second,
        // and the remaining 3192 wait in pcm_ for the next fill.
        while (produced < capacity) {
            const std::size_t pendingFrames = (pcm_.size() - pcmOffset_) / bytesPerFrame;
            if (pendingFrames > 0) {
                const std::uint32_t take =
                    static_cast<std::uint32_t>(std::min<std::size_t>(pendingFrames, capacity - produced));
                std::memcpy(out + std::size_t(produced) * bytesPerFrame, pcm_.data() + pcmOffset_,
                            std::size_t(take) * bytesPerFrame);
                pcmOffset_ += std::size_t(take) * bytesPerFrame;
                produced += take;
                continue;
            }
            pcm_.clear();
            pcmOffset_ = 0;
            // Tested only once pcm_ is drained, so the last block is delivered before the stream
            // ends. Further fills then return success with 0 frames until reset().
            if (FLAC__stream_decoder_get_state(decoder_) == FLAC__STREAM_DECODER_END_OF_STREAM)
                break;

            // One step may consume only metadata and yield no samples, in which case the loop
            // simply goes round again.
            const bool processed = FLAC__stream_decoder_process_single(decoder_);
            // Checked ahead of the other failures because a callback error also aborts the
            // decoder, and the caller should get its own status back. It is cleared so that a
            // later fill can try again.
            if (inputStatus_ != kConverterOk) {
                const ConverterStatus status = inputStatus_;
                inputStatus_ = kConverterOk;
                return finish(status);
            }
            // libFLAC can report damage through errorCallback and still return true, so the flag
            // is checked separately from processed.
            if (badData_)
                return finish(kConverterBadInputData);
            if (!processed)
                return finish(kConverterCodecError);
        }
        return finish(kConverterOk);
    }

    ConverterStatus getPropertyInfo(ConverterProperty property, std::uint32_t& size) override {
        switch (property) {
            case ConverterProperty::DecompressionMagicCookie:
                // Zero until a cookie has been set.
                size = static_cast<std::uint32_t>(cookie_.size());
                return kConverterOk;
            case ConverterProperty::CurrentOutputStreamDescription:
                size = sizeof(StreamDescription);
                return kConverterOk;
            default:
                return kConverterPropertyNotSupported;
        }
    }

    ConverterStatus getProperty(ConverterProperty property, std::uint32_t& ioSize, void* data) override {
        if (property != ConverterProperty::CurrentOutputStreamDescription)
            return kConverterPropertyNotSupported;
        if (ioSize < sizeof(StreamDescription))
            return kConverterBadPropertySize;
        StreamDescription description;
        description.sampleRate = sampleRate_;
        description.formatId = kFormatLinearPCM;
        description.formatFlags = kFormatFlagIsSignedInteger | kFormatFlagIsPacked;
        description.bytesPerPacket = channels_ * kBytesPerSample;
        description.framesPerPacket = 1;
        description.bytesPerFrame = channels_ * kBytesPerSample;
        description.channelsPerFrame = channels_;
        description.bitsPerChannel = kOutputBits;
        std::memcpy(data, &description, sizeof description);
        ioSize = sizeof description;
        return kConverterOk;
    }

    ConverterStatus setProperty(ConverterProperty property, std::uint32_t size, const void* data) override {
        if (property != ConverterProperty::DecompressionMagicCookie)
            return kConverterPropertyNotSupported;
        // Only a FLAC stream header makes sense in front of the packets.
        constexpr std::uint32_t kMinimumHeader = 4 + 4 + 34;
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        // The length is tested first, so the comparison does not read beyond a short buffer.
        // Anything below 42 bytes is refused.
        if (size < kMinimumHeader || std::memcmp(bytes, "fLaC", 4) != 0)
            return kConverterBadPropertyValue;
        // Copied, so the caller's buffer is not needed after the call.
        cookie_.assign(bytes, bytes + size);
        return kConverterOk;
    }

private:
    // Rewinds the cookie but keeps its bytes, so the next stream starts with the same header.
    void clearStream() {
        pcm_.clear();
        pcmOffset_ = 0;
        cookieOffset_ = 0;
        packets_.clear();
        packetIndex_ = 0;
        packetOffset_ = 0;
        inputEnded_ = false;
        inputStatus_ = kConverterOk;
        badData_ = false;
    }

    // A view into the caller's memory, not a copy. It holds until the input callback is called
    // again, which is why read uses up all spans before fetching more.
    struct Span {
        const std::uint8_t* data;
        std::uint32_t size;
    };

    // Pulls the next batch of packets from the caller; false at the end of
    // input or when the callback stopped the fill.
    bool nextPackets() {
        packets_.clear();
        packetIndex_ = 0;
        packetOffset_ = 0;
        if (inputEnded_ || inputProc_ == nullptr)
            return false;
        // Asks for one packet, but the callback may supply more and all of them are queued.
        std::uint32_t count = 1;
        ConverterInput input;
        const ConverterStatus status = inputProc_(count, input, inputUserData_);
        if (status != kConverterOk) {
            inputStatus_ = status;
            return false;
        }
        if (count == 0) {
            // Remembered, so the callback is not called again after it has signalled the end,
            // until reset() clears the flag.
            inputEnded_ = true;
            return false;
        }
        if (input.packetDescriptions == nullptr) {
            inputStatus_ = kConverterBadInputData;
            return false;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            const PacketDescription& d = input.packetDescriptions[i];
            // The sum is formed in 64 bits so it cannot wrap. With 100 bytes supplied, offset 90
            // and size 10 pass, while size 11 is rejected. The negative test must precede the cast
            // to unsigned.
            if (d.startOffset < 0 || std::uint64_t(d.startOffset) + d.dataByteSize > input.byteSize ||
                input.data == nullptr) {
                inputStatus_ = kConverterBadInputData;
                return false;
            }
            packets_.push_back({static_cast<const std::uint8_t*>(input.data) + d.startOffset, d.dataByteSize});
        }
        return true;
    }

    FLAC__StreamDecoderReadStatus read(FLAC__byte buffer[], size_t* bytes) {
        const std::size_t room = *bytes;
        *bytes = 0;
        // The cookie may take several reads when the decoder's buffer is smaller; cookieOffset_
        // carries the position between them.
        if (cookieOffset_ < cookie_.size()) {
            const std::size_t n = std::min(room, cookie_.size() - cookieOffset_);
            std::memcpy(buffer, cookie_.data() + cookieOffset_, n);
            cookieOffset_ += n;
            *bytes = n;
            return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
        }
        // Moves past finished and empty packets until one has bytes left, so that a read told to
        // continue brings data. New packets are fetched only when the queue is used up.
        while (packetIndex_ >= packets_.size() || packetOffset_ >= packets_[packetIndex_].size) {
            if (packetIndex_ < packets_.size()) {
                ++packetIndex_;
                packetOffset_ = 0;
                continue;
            }
            if (!nextPackets()) {
                // A stopped callback must abort rather than look like the end, or the decoder
                // would treat the stream as complete.
                return inputStatus_ != kConverterOk ? FLAC__STREAM_DECODER_READ_STATUS_ABORT
                                                    : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
            }
        }
        const Span& packet = packets_[packetIndex_];
        // One read takes from one packet only; the rest of a large packet waits at packetOffset_.
        const std::size_t n = std::min<std::size_t>(room, packet.size - packetOffset_);
        std::memcpy(buffer, packet.data + packetOffset_, n);
        packetOffset_ += n;
        *bytes = n;
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    FLAC__StreamDecoderWriteStatus write(const FLAC__Frame* frame, const FLAC__int32* const channelData[]) {
        const unsigned bits = frame->header.bits_per_sample;
        // A differing channel count would not fit the frame size that the fill and the reported
        // description use. The width limits keep the shifts below within range.
        if (frame->header.channels != channels_ || bits == 0 || bits > 32) {
            badData_ = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        const unsigned frames = frame->header.blocksize;
        // The fill empties pcm_ before each decoding step and a step yields at most one block, so
        // nothing unread is overwritten.
        pcm_.resize(std::size_t(frames) * channels_ * kBytesPerSample);
        std::uint8_t* out = pcm_.data();
        // Other sample widths are scaled to 24 bits.
        const unsigned up = bits < kOutputBits ? kOutputBits - bits : 0;
        const unsigned down = bits > kOutputBits ? bits - kOutputBits : 0;
        for (unsigned i = 0; i < frames; ++i) {
            for (unsigned c = 0; c < channels_; ++c) {
                // A 16-bit 0x1234 is shifted up by 8 to 0x123400 and stored as 00 34 12; a 32-bit
                // sample loses its low 8 bits. The right shift acts on the signed value to keep
                // the sign, and the left shift on an unsigned one because shifting a negative
                // number left was undefined before C++20.
                const auto u = static_cast<std::uint32_t>(channelData[c][i] >> down) << up;
                out[0] = static_cast<std::uint8_t>(u);
                out[1] = static_cast<std::uint8_t>(u >> 8);
                out[2] = static_cast<std::uint8_t>(u >> 16);
                out += 3;
            }
        }
        pcmOffset_ = 0;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static FLAC__StreamDecoderReadStatus readCallback(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                                      void* client) {
        return static_cast<FlacDecoderConverter*>(client)->read(buffer, bytes);
    }
    static FLAC__StreamDecoderWriteStatus writeCallback(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                        const FLAC__int32* const buffer[], void* client) {
        return static_cast<FlacDecoderConverter*>(client)->write(frame, buffer);
    }
    static void errorCallback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client) {
        // Lost sync, a bad header or a CRC mismatch: the packets are damaged.
        static_cast<FlacDecoderConverter*>(client)->badData_ = true;
    }

    const unsigned channels_;
    const unsigned sampleRate_;
    FLAC__StreamDecoder* decoder_ = nullptr;
    std::vector<std::uint8_t> cookie_;
    std::size_t cookieOffset_ = 0;

    ConverterInputProc inputProc_ = nullptr;
    void* inputUserData_ = nullptr;
    std::vector<Span> packets_;
    std::size_t packetIndex_ = 0;
    std::size_t packetOffset_ = 0;
    bool inputEnded_ = false;
    ConverterStatus inputStatus_ = kConverterOk;
    bool badData_ = false;

    std::vector<std::uint8_t> pcm_;  // decoded frames not yet handed out
    std::size_t pcmOffset_ = 0;
};

}  // namespace

// On failure the caller's converter is left untouched and the half-built decoder is freed here.
ConverterStatus newFlacDecoder(unsigned channels, unsigned sampleRate, std::unique_ptr<AudioConverter>& converter) {
    auto decoder = std::make_unique<FlacDecoderConverter>(channels, sampleRate);
    if (ConverterStatus status = decoder->start(); status != kConverterOk)
        return status;
    converter = std::move(decoder);
    return kConverterOk;
}

}  // namespace ravelto::platform::detail
