// ring-drain's settings from the environment, parsed without side effects.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ravelto::ring {

inline constexpr std::size_t kSendBufferMin = 16384;
inline constexpr std::size_t kSendBufferMax = 8388608;
inline constexpr std::uint32_t kElasticFramesDefault = 480000;  // 10 s at 48 kHz
inline constexpr std::uint32_t kElasticFramesMax = 99999999;
inline constexpr std::size_t kElasticBytesDefault = 67108864;  // 64 MiB, about 5.3 s
inline constexpr std::size_t kElasticBytesMax = 4294967296;

struct SendBufferSetting {
    enum class Kind { Unset, Apply, Refused } kind = Kind::Unset;
    std::size_t bytes = 0;  // when Apply
};

// "RV_RING_READER_SNDBUF_BYTES": the whole text must be a decimal number in
// 16384..8388608; unset or empty means leave the socket alone.
SendBufferSetting parseSendBufferBytes(const char* text);

// "RV_RING_READER_ELASTIC_FRAMES" / "RV_RING_READER_ELASTIC_BYTES": the
// leading decimal number counts; anything missing, unparsable or out of
// range gives the default.
std::uint32_t parseElasticFrames(const char* text);
std::size_t parseElasticBytes(const char* text);

// "RV_OUT_SHM_NAME": any non-empty text, else the driver's audio-out ring.
const char* drainSegmentName(const char* text);

}  // namespace ravelto::ring
