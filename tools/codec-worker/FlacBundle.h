#pragma once
// The FLAC bundle, one format for the encode reply and the decode request:
//   u16 cookieLength, cookie, u32 pcmBytes, u16 packetCount,
//   packetCount x (u32 size, size bytes).

#include <cstdint>
#include <optional>
#include <vector>

#include "codec-worker/Wire.h"

namespace ravelto::codec_worker {

constexpr std::uint16_t kMinBundlePackets = 1;
constexpr std::uint16_t kMaxBundlePackets = 64;

struct FlacBundleView {
    Bytes cookie;
    std::uint32_t pcmBytes = 0;
    std::uint16_t packetCount = 0;
    std::vector<Bytes> packets;  // empty unless the packet count was in range
};

// Reads the fixed fields; the packets are walked only when their count lies
// in 1..64. Fails when the payload is shorter than 8 bytes, the cookie runs
// past it, or a counted packet does. Bytes after the last packet are ignored.
std::optional<FlacBundleView> parseFlacBundle(Bytes payload);

void appendFlacBundle(std::vector<std::uint8_t>& out, Bytes cookie, std::uint32_t pcmBytes,
                      const std::vector<Bytes>& packets);

}  // namespace ravelto::codec_worker
