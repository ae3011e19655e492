#pragma once
// The process-wide cache of FLAC converters, one per channel count, sample
// rate and direction. Converters live until the process exits and are reset
// before every use.

#include <cstdint>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "platform/converter/AudioConverter.h"

namespace ravelto::codec_worker {

struct ConvKey {
    std::uint8_t channels = 0;
    std::uint32_t sampleRate = 0;
    bool encode = false;  // true: PCM -> FLAC

    friend bool operator<(const ConvKey& a, const ConvKey& b) {
        return std::tie(a.channels, a.sampleRate, a.encode) < std::tie(b.channels, b.sampleRate, b.encode);
    }
};

extern std::map<ConvKey, std::unique_ptr<platform::AudioConverter>> gConverters;
// The encoder's compression magic cookie, read once when it was created
// (empty for decoders).
extern std::map<ConvKey, std::vector<std::uint8_t>> gCookies;

constexpr std::uint32_t kFlacFramesPerPacket = 1024;

// The cached or newly created converter for the key, or null when creation
// failed (a failed key is tried again next time). `cookie`, when given,
// receives the key's cookie entry.
platform::AudioConverter* getConverter(std::uint8_t channels, std::uint32_t sampleRate, bool encode,
                                       const std::vector<std::uint8_t>** cookie = nullptr);

platform::StreamDescription flacPcmDescription(std::uint8_t channels, std::uint32_t sampleRate);
platform::StreamDescription flacCompressedDescription(std::uint8_t channels, std::uint32_t sampleRate);

}  // namespace ravelto::codec_worker
