#pragma once
// The native FLAC stream header that the encoder hands out as its magic
// cookie: "fLaC" followed by a STREAMINFO block marked as the last metadata
// block. Followed by the encoder's frames it makes a complete FLAC stream.

#include <cstdint>
#include <vector>

namespace ravelto::platform::detail {

// Frame sizes, the total length and the MD5 signature are left at zero,
// which FLAC defines as "unknown": one header serves every block the
// encoder produces.
std::vector<std::uint8_t> flacStreamHeader(unsigned sampleRate, unsigned channels, unsigned bitsPerSample,
                                           unsigned blockSize);

}  // namespace ravelto::platform::detail
