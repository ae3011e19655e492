// The records of ring-drain's output stream: a u32 little-endian header,
// either an audio block of 1..512 frames followed by its frames, or a gap
// marker (top bit set) telling how many frames were dropped at that point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ring/RingLayout.h"

namespace ravelto::ring {

inline constexpr std::uint32_t kMaxRecordFrames = 512;
inline constexpr std::uint32_t kGapMarkerBit = 0x80000000u;
inline constexpr std::size_t kRecordHeaderBytes = 4;

constexpr bool isGapMarker(std::uint32_t header) { return (header & kGapMarkerBit) != 0; }
constexpr std::uint32_t gapMarkerHeader(std::uint32_t droppedFrames) { return kGapMarkerBit + droppedFrames; }
constexpr std::uint32_t gapMarkerFrames(std::uint32_t header) { return header & ~kGapMarkerBit; }
constexpr std::size_t audioRecordBytes(std::uint32_t frames) {
    return kRecordHeaderBytes + std::size_t{frames} * kFrameBytes;
}

inline void putLittleEndianU32(std::uint8_t* out, std::uint32_t value) {
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
    out[2] = static_cast<std::uint8_t>(value >> 16);
    out[3] = static_cast<std::uint8_t>(value >> 24);
}

inline std::uint32_t getLittleEndianU32(const std::uint8_t* in) {
    return std::uint32_t{in[0]} | std::uint32_t{in[1]} << 8 | std::uint32_t{in[2]} << 16 | std::uint32_t{in[3]} << 24;
}

inline std::vector<std::uint8_t> makeGapMarker(std::uint32_t droppedFrames) {
    std::vector<std::uint8_t> record(kRecordHeaderBytes);
    putLittleEndianU32(record.data(), gapMarkerHeader(droppedFrames));
    return record;
}

}  // namespace ravelto::ring
