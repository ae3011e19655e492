#pragma once

// Constants and little-endian helpers shared by everything that reads or
// writes bridge frames: the plug-in, the companion substitute and the tests.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ravelto::wire {

// Largest JSON payload of one AUC frame; 0 and anything above are bad headers.
inline constexpr std::uint32_t kAucPayloadCap = 262'144;
// AUL: N counts the sample bytes plus 8.
inline constexpr std::uint32_t kAulMinN = 8;
inline constexpr std::uint32_t kAulMaxN = 4'194'304;
// Whole AUS frames larger than this are never sent.
inline constexpr std::size_t kStemFrameMax = 524'288;
inline constexpr std::size_t kStemIdMax = 64;

inline constexpr std::size_t kAucHeader = 8;
inline constexpr std::size_t kAusFixed = 29;  // bytes of an AUS frame besides id and samples
inline constexpr std::size_t kRcvFixed = 14;  // bytes of an RCV frame besides the name
inline constexpr std::size_t kAppFrame = 5;

// Sequence word of an AUS frame.
inline constexpr std::uint32_t kSeqRecording = 1u << 0;
inline constexpr std::uint32_t kSeqHasPosition = 1u << 1;
inline constexpr std::uint32_t kSeqReplayed = 1u << 2;
inline constexpr std::uint32_t kSeqPresent = 1u << 3;
inline constexpr std::uint32_t kSeqModulus = 1u << 28;

inline std::uint32_t sequenceNumberOf(std::uint32_t word) { return word >> 4; }
inline std::uint32_t makeSequenceWord(std::uint32_t sequence, bool hasPosition, bool recording) {
    return ((sequence % kSeqModulus) << 4) | kSeqPresent | (hasPosition ? kSeqHasPosition : 0u) |
           (recording ? kSeqRecording : 0u);
}
// Forward distance from `older` to `newer` in the 28-bit sequence space.
inline std::uint32_t sequenceDistance(std::uint32_t older, std::uint32_t newer) {
    return (newer - older) % kSeqModulus;
}

inline std::uint16_t loadU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t loadU32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
inline std::uint64_t loadU64(const std::uint8_t* p) {
    return std::uint64_t(loadU32(p)) | (std::uint64_t(loadU32(p + 4)) << 32);
}
inline std::int64_t loadI64(const std::uint8_t* p) { return static_cast<std::int64_t>(loadU64(p)); }

inline void storeU16(std::uint8_t* p, std::uint16_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}
inline void storeU32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}
inline void storeU64(std::uint8_t* p, std::uint64_t v) {
    storeU32(p, std::uint32_t(v));
    storeU32(p + 4, std::uint32_t(v >> 32));
}

inline bool startsWith(const void* data, std::size_t length, const char* magic, std::size_t n) {
    return length >= n && std::memcmp(data, magic, n) == 0;
}
inline bool isAusFrame(const void* data, std::size_t length) { return startsWith(data, length, "AUS", 3); }

// The one rule every reader of AUS frames applies before trusting the
// sequence word: version 1, a stem id of 1..64 bytes, and the frame long
// enough to hold the word at 25 + L. Returns false when it is not readable.
struct StemSequence {
    std::size_t wordOffset = 0;
    std::uint32_t word = 0;
};
inline bool readStemSequence(const std::uint8_t* frame, std::size_t length, StemSequence& out) {
    if (length < 5 || !isAusFrame(frame, length) || frame[3] != 1)
        return false;
    const std::size_t idLength = frame[4];
    if (idLength == 0 || length < kAusFixed + idLength)
        return false;
    out.wordOffset = 25 + idLength;
    out.word = loadU32(frame + out.wordOffset);
    return true;
}

}  // namespace ravelto::wire
