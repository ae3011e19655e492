#pragma once
// Opus streams: long-lived encoders and decoders at 48 kHz with 20 ms
// packets, kept by stream id for the life of the stream.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "platform/converter/AudioConverter.h"

namespace ravelto::codec_worker {

constexpr std::uint32_t kOpusSampleRate = 48000;
constexpr std::uint32_t kOpusFramesPerPacket = 960;
constexpr std::uint32_t kOpusFallbackMaxPacketBytes = 1500;
constexpr std::int32_t kOpusModeRequested = platform::kApplicationModeRestrictedLowDelay;

struct OpusStream {
    std::unique_ptr<platform::AudioConverter> converter;  // null when opening failed
    bool isEncoder = false;
    std::uint8_t channels = 0;
    std::uint32_t bitrate = 0;  // read back after setting; 0 for decoders
    std::uint32_t priming = 0;  // encoder: its leading frames; decoder: the calibration encoder's
    std::uint32_t maxPacketBytes = 0;
    bool cbr = false;
    std::int32_t align = 0;
    std::int32_t applicationMode = -1;
    // Each encode fills the buffer the previous one did not use, so the block
    // handed to the converter last time stays intact.
    std::array<std::vector<float>, 2> inputBuffers;
    int inputBufferIndex = 0;
    std::vector<float> lastFrame;  // the decoder's last produced frame
    bool started = false;          // a normal decode produced frames
};

extern std::map<std::uint32_t, std::unique_ptr<OpusStream>> gOpus;
// Per channel count, the cookie of the first encoder opened for it.
extern std::map<std::uint8_t, std::vector<std::uint8_t>> gOpusCookie;
// Application mode read back from the most recently opened encoder.
extern std::int32_t gOpusMode;
extern bool gOpusModeLogged;

bool openOpusEncoder(OpusStream& stream, std::uint8_t channels, std::uint32_t bitRate);
bool openOpusDecoderRaw(OpusStream& stream, std::uint8_t channels);

// Encodes 960 x channels interleaved floats; every produced packet (none,
// one or more) is appended to `packets`.
bool opusEncodeBlock(OpusStream& stream, std::span<const float> samples,
                     std::vector<std::vector<std::uint8_t>>& packets);

// Decodes `packet`, or conceals a lost packet when it is null. Returns the
// frames produced (their samples in `samples`) or -1.
long opusDecodeOne(OpusStream& stream, const std::uint8_t* packet, std::uint32_t packetSize,
                   std::vector<float>& samples, platform::ConverterStatus* status = nullptr);

void resetOpusDecoder(OpusStream& stream);

void destroyAllOpusStreams();

// Read once: "off" keeps the encoder's default application mode.
bool opusApplicationModeDisabled();

}  // namespace ravelto::codec_worker
