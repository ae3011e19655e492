#pragma once
// The Opus identification header ("OpusHead", channel mapping family 0).
// The encoder hands it out as its magic cookie, so its packets can go into
// an Ogg Opus file with any standard muxer; the decoder accepts it back.

#include <cstdint>
#include <optional>
#include <vector>

namespace ravelto::platform::detail {

struct OpusHead {
    unsigned channels = 0;
    std::uint16_t preSkip = 0;
    std::uint32_t inputSampleRate = 0;
    std::int16_t outputGainQ8 = 0;  // dB in Q7.8
};

std::vector<std::uint8_t> buildOpusHead(const OpusHead& head);

// Accepts version 0.x headers of mapping family 0 (mono and stereo).
std::optional<OpusHead> parseOpusHead(const std::uint8_t* data, std::size_t size);

}  // namespace ravelto::platform::detail
