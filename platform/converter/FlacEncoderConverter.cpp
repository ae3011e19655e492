// PCM (packed signed 24-bit) -> FLAC on libFLAC. Every FLAC frame becomes one
// output packet; the stream header is not part of the packets but is the
// magic cookie, so that cookie + packets is a complete FLAC stream.

#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/converter/ConverterBackends.h"
#include "platform/converter/FlacStreamHeader.h"
#include "platform/converter/PendingPackets.h"

namespace ravelto::platform::detail {
namespace {

// Pulls packed 24-bit PCM through the caller's input callback, encodes it with libFLAC and hands
// the frames out as packets. fillComplexBuffer drives the work: encode widens the samples and
// passes them to libFLAC, which calls writeCallback from inside that call, and the packets queued
// there in pending_ are drained on the next turn of the loop. Header bytes and the output of
// abandoned streams are muted with discardOutput_. newFlacEncoder calls start() before it releases
// the object, since encoding needs encoder_ to exist.
constexpr unsigned kBitsPerSample = 24;
constexpr unsigned kBytesPerSample = 3;
constexpr unsigned kCompressionLevel = 5;
// Frames converted to libFLAC's 32-bit samples per step.
constexpr std::uint32_t kChunkFrames = 4096;

// Reads three little-endian bytes. The shift left moves bit 23 into the sign bit and the signed
// shift right copies it down again: FF FF FF gives 0xFFFFFF00 and then -1, and 00 00 80 gives
// -8388608.
std::int32_t readSigned24(const std::uint8_t* p) {
    const std::uint32_t raw = std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16);
    return static_cast<std::int32_t>(raw << 8) >> 8;
}

class FlacEncoderConverter final : public AudioConverter {
public:
    FlacEncoderConverter(unsigned channels, unsigned sampleRate, unsigned blockSize)
        : channels_(channels),
          sampleRate_(sampleRate),
          blockSize_(blockSize),
          cookie_(flacStreamHeader(sampleRate, channels, kBitsPerSample, blockSize)) {}

    ~FlacEncoderConverter() override {
        // encoder_ is still null if start() could not allocate it.
        if (encoder_ == nullptr)
            return;
        // Finishing can flush a partial block through writeCallback; the flag keeps that frame out
        // of pending_.
        discardOutput_ = true;
        FLAC__stream_encoder_finish(encoder_);
        FLAC__stream_encoder_delete(encoder_);
    }

    // A copy would delete the same encoder twice, and libFLAC holds this object's address as its
    // callback argument.
    FlacEncoderConverter(const FlacEncoderConverter&) = delete;
    FlacEncoderConverter& operator=(const FlacEncoderConverter&) = delete;

    // Opens the first stream at once, so settings that libFLAC refuses make creation fail instead
    // of the first conversion. After a failure the destructor frees the encoder.
    ConverterStatus start() {
        encoder_ = FLAC__stream_encoder_new();
        if (encoder_ == nullptr)
            return kConverterCodecError;
        return initStream();
    }

    // Leaves the stream closed; the next fillComplexBuffer opens a new one because both
    // streamOpen_ and inputEnded_ are then false.
    ConverterStatus reset() override {
        pending_.clear();
        inputEnded_ = false;
        if (!streamOpen_)
            return kConverterOk;
        // Finishing flushes a partial block; whatever it writes belongs to the
        // stream being abandoned.
        discardOutput_ = true;
        FLAC__stream_encoder_finish(encoder_);
        discardOutput_ = false;
        streamOpen_ = false;
        pending_.clear();
        return kConverterOk;
    }

    // ioOutputPackets holds the wanted packet count on entry and the written count on return. Each
    // return goes through finish, so packets written before an error are still reported.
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
        // True after reset(). Once the input has ended, inputEnded_ blocks a new stream until
        // reset() clears it.
        if (!streamOpen_ && !inputEnded_) {
            if (ConverterStatus status = initStream(); status != kConverterOk)
                return finish(status);
        }
        for (;;) {
            if (!pending_.drainInto(output, wanted, written, bytesUsed, descriptions)) {
                return finish(kConverterOutputTooSmall);
            }
            // Stops when the request is met, when queued packets remain, or when the input is
            // over. A request for 0 packets ends here without calling inputProc.
            if (written == wanted || !pending_.empty() || inputEnded_)
                return finish(kConverterOk);

            // In and out value: the number of frames asked for, replaced by the number supplied. A
            // PCM packet is one frame here.
            std::uint32_t packets = kChunkFrames;
            ConverterInput input;
            const ConverterStatus status = inputProc(packets, input, userData);
            // The stream stays open, so a later call can carry on with the samples libFLAC has
            // already taken.
            if (status != kConverterOk)
                return finish(status);
            if (packets == 0) {
                // End of input: the last partial block becomes the final frame.
                const bool flushed = FLAC__stream_encoder_finish(encoder_);
                // libFLAC closes the stream even when finishing reports a failure, so both flags
                // change before the result is checked.
                streamOpen_ = false;
                inputEnded_ = true;
                if (!flushed)
                    return finish(kConverterCodecError);
                // Goes round once more to drain the final frame; inputEnded_ then ends the loop.
                continue;
            }
            const std::uint32_t bytesPerFrame = channels_ * kBytesPerSample;
            // Dividing avoids the overflow that packets * bytesPerFrame could cause. In stereo a
            // frame takes 6 bytes, so 24576 bytes cover at most 4096 frames.
            if (input.data == nullptr || input.byteSize / bytesPerFrame < packets)
                return finish(kConverterBadInputData);
            // One call may queue no packet or several: with a block size of 1152, 4096 frames fill
            // three blocks and leave 640 frames inside libFLAC.
            if (!encode(static_cast<const std::uint8_t*>(input.data), packets))
                return finish(kConverterCodecError);
        }
    }

    ConverterStatus getPropertyInfo(ConverterProperty property, std::uint32_t& size) override {
        switch (property) {
            case ConverterProperty::CompressionMagicCookie:
                size = static_cast<std::uint32_t>(cookie_.size());
                return kConverterOk;
            case ConverterProperty::MaximumOutputPacketSize:
                size = sizeof(std::uint32_t);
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
            case ConverterProperty::CompressionMagicCookie:
                // The cookie is 42 bytes long: 8 bytes of marker and block header plus 34 of
                // STREAMINFO. A larger buffer is accepted and ioSize is lowered to the real
                // length.
                if (ioSize < cookie_.size())
                    return kConverterBadPropertySize;
                std::memcpy(data, cookie_.data(), cookie_.size());
                ioSize = static_cast<std::uint32_t>(cookie_.size());
                return kConverterOk;
            case ConverterProperty::MaximumOutputPacketSize: {
                // A verbatim frame plus the largest frame header and footer.
                const std::uint32_t maxPacket = blockSize_ * channels_ * 4 + 32;
                // For 4096 stereo frames this is 4096 * 2 * 4 + 32 = 32800 bytes; a sample is
                // counted as 4 bytes although it has 3.
                return copyOut(maxPacket, ioSize, data);
            }
            case ConverterProperty::CurrentOutputStreamDescription: {
                StreamDescription description;
                description.sampleRate = sampleRate_;
                description.formatId = kFormatFlac;
                // The last packet of a stream may hold fewer frames than this.
                description.framesPerPacket = blockSize_;
                description.channelsPerFrame = channels_;
                return copyOut(description, ioSize, data);
            }
            default:
                return kConverterPropertyNotSupported;
        }
    }

    // Format and block size are fixed at construction, which keeps the prebuilt cookie in step
    // with the frames.
    ConverterStatus setProperty(ConverterProperty, std::uint32_t, const void*) override {
        return kConverterPropertyNotSupported;
    }

private:
    // Leaves data and ioSize untouched when the buffer is too small. Copying bytes makes no demand
    // on the alignment of data.
    template <class T>
    static ConverterStatus copyOut(const T& value, std::uint32_t& ioSize, void* data) {
        if (ioSize < sizeof(T))
            return kConverterBadPropertySize;
        std::memcpy(data, &value, sizeof(T));
        ioSize = sizeof(T);
        return kConverterOk;
    }

    // Call it only while no stream is open, because libFLAC's setters fail on an open one. The
    // streamable subset is switched off since it would forbid larger block sizes that
    // newAudioConverter accepts, up to 65535.
    ConverterStatus initStream() {
        // libFLAC forgets its settings when a stream finishes, so every stream
        // configures the encoder afresh.
        const bool configured = FLAC__stream_encoder_set_channels(encoder_, channels_) &&
                                FLAC__stream_encoder_set_bits_per_sample(encoder_, kBitsPerSample) &&
                                FLAC__stream_encoder_set_sample_rate(encoder_, sampleRate_) &&
                                FLAC__stream_encoder_set_compression_level(encoder_, kCompressionLevel) &&
                                FLAC__stream_encoder_set_blocksize(encoder_, blockSize_) &&
                                FLAC__stream_encoder_set_streamable_subset(encoder_, false);
        if (!configured)
            return kConverterCodecError;
        discardOutput_ = true;  // the stream header is handed out as the cookie instead
        // Without a seek callback libFLAC cannot go back to fill in the header at the end, which
        // suits a cookie whose lengths and checksum stay unknown.
        const FLAC__StreamEncoderInitStatus status = FLAC__stream_encoder_init_stream(
            encoder_, &FlacEncoderConverter::writeCallback, nullptr, nullptr, nullptr, this);
        // Cleared before the status check, so a failed attempt does not leave later frames muted.
        discardOutput_ = false;
        if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
            return kConverterCodecError;
        streamOpen_ = true;
        return kConverterOk;
    }

    // Splits the input, since the callback may supply more than it was asked for: 10000 frames go
    // through as 4096, 4096 and 1808. The buffer is sized once for the largest step.
    bool encode(const std::uint8_t* pcm, std::uint32_t frames) {
        samples_.resize(std::size_t(std::min(frames, kChunkFrames)) * channels_);
        while (frames > 0) {
            const std::uint32_t chunk = std::min(frames, kChunkFrames);
            const std::size_t count = std::size_t(chunk) * channels_;
            for (std::size_t i = 0; i < count; ++i)
                samples_[i] = readSigned24(pcm + i * kBytesPerSample);
            if (!FLAC__stream_encoder_process_interleaved(encoder_, samples_.data(), chunk))
                return false;
            pcm += count * kBytesPerSample;
            frames -= chunk;
        }
        return true;
    }

    // Static so that it fits libFLAC's plain function pointer; client is the converter passed to
    // init_stream. Muted output also returns OK, otherwise libFLAC would treat it as a write
    // error.
    static FLAC__StreamEncoderWriteStatus writeCallback(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                                        size_t bytes, uint32_t samples, uint32_t, void* client) {
        auto* self = static_cast<FlacEncoderConverter*>(client);
        // libFLAC writes each frame in one call; metadata arrives with 0 samples.
        if (!self->discardOutput_ && samples > 0)
            self->pending_.push(buffer, bytes);
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }

    const unsigned channels_;
    const unsigned sampleRate_;
    const unsigned blockSize_;
    const std::vector<std::uint8_t> cookie_;
    FLAC__StreamEncoder* encoder_ = nullptr;
    // True from a successful init_stream until the matching finish.
    bool streamOpen_ = false;
    bool inputEnded_ = false;
    bool discardOutput_ = false;
    PendingPackets pending_;
    std::vector<FLAC__int32> samples_;
};

}  // namespace

// framesPerPacket becomes the FLAC block size. converter is assigned only on success; otherwise
// the new object is destroyed here, together with its libFLAC encoder.
ConverterStatus newFlacEncoder(unsigned channels, unsigned sampleRate, unsigned framesPerPacket,
                               std::unique_ptr<AudioConverter>& converter) {
    auto encoder = std::make_unique<FlacEncoderConverter>(channels, sampleRate, framesPerPacket);
    if (ConverterStatus status = encoder->start(); status != kConverterOk)
        return status;
    converter = std::move(encoder);
    return kConverterOk;
}

}  // namespace ravelto::platform::detail
