/*
 * Reads and writes the FLAC bundle, field by field in the same order in both directions. Parsing
 * copies no audio: the cookie and packets are views into the payload, which must outlive them.
 */
#include "codec-worker/FlacBundle.h"

namespace ravelto::codec_worker {

std::optional<FlacBundleView> parseFlacBundle(Bytes payload) {
    // The smallest bundle: cookie length, pcmBytes and packet count.
    constexpr std::size_t kFixedBytes = 8;
    if (payload.size() < kFixedBytes)
        return std::nullopt;
    ByteReader reader(payload);
    FlacBundleView view;
    std::uint16_t cookieLength = 0;
    // Checks the cookie against the whole payload before reading it: a 34-byte cookie needs at
    // least 42 bytes.
    if (!reader.u16(cookieLength) || std::size_t(cookieLength) + kFixedBytes > payload.size())
        return std::nullopt;
    if (!reader.bytes(cookieLength, view.cookie) || !reader.u32(view.pcmBytes) || !reader.u16(view.packetCount)) {
        return std::nullopt;
    }
    // A count out of range still returns a view, without packets, so the caller must check
    // packetCount itself, as handleFlacDecode does.
    if (view.packetCount < kMinBundlePackets || view.packetCount > kMaxBundlePackets)
        return view;
    view.packets.reserve(view.packetCount);
    for (std::uint16_t i = 0; i < view.packetCount; ++i) {
        std::uint32_t size = 0;
        Bytes packet;
        if (!reader.u32(size) || !reader.bytes(size, packet))
            return std::nullopt;
        view.packets.push_back(packet);
    }
    return view;
}

// Appends after whatever out already holds.
void appendFlacBundle(std::vector<std::uint8_t>& out, Bytes cookie, std::uint32_t pcmBytes,
                      const std::vector<Bytes>& packets) {
    appendU16(out, static_cast<std::uint16_t>(cookie.size()));
    appendBytes(out, cookie);
    appendU32(out, pcmBytes);
    appendU16(out, static_cast<std::uint16_t>(packets.size()));
    for (const Bytes& packet : packets) {
        appendU32(out, static_cast<std::uint32_t>(packet.size()));
        appendBytes(out, packet);
    }
}

}  // namespace ravelto::codec_worker
