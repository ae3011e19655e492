/*
 * Converts between an OpusHead and its 19-byte wire form, writing and reading multi-byte fields
 * low byte first whatever the host's byte order. buildOpusHead writes the fields unchecked, while
 * parseOpusHead checks before it decodes, so a head with 3 channels can be built but not parsed
 * back.
 */
#include "platform/converter/OpusHead.h"

#include <cstring>

namespace ravelto::platform::detail {
namespace {

// 8 bytes of magic, 1 version, 1 channel count, 2 pre-skip, 4 sample rate, 2 gain and 1 mapping
// family.
constexpr std::size_t kHeadSize = 19;
constexpr std::uint8_t kVersion = 1;
constexpr std::uint8_t kMajorVersionMask = 0xF0;

}  // namespace

std::vector<std::uint8_t> buildOpusHead(const OpusHead& head) {
    std::vector<std::uint8_t> out = {'O', 'p', 'u', 's',      'H',
                                     'e', 'a', 'd', kVersion, static_cast<std::uint8_t>(head.channels)};
    out.push_back(static_cast<std::uint8_t>(head.preSkip));
    out.push_back(static_cast<std::uint8_t>(head.preSkip >> 8));
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(head.inputSampleRate >> shift));
    // Made unsigned first so the shift works on the plain bit pattern: -256 becomes 0xFF00 and
    // goes out as 00 FF.
    const auto gain = static_cast<std::uint16_t>(head.outputGainQ8);
    out.push_back(static_cast<std::uint8_t>(gain));
    out.push_back(static_cast<std::uint8_t>(gain >> 8));
    out.push_back(0);  // channel mapping family 0: mono or stereo, no table
    return out;
}

std::optional<OpusHead> parseOpusHead(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr || size < kHeadSize || std::memcmp(data, "OpusHead", 8) != 0)
        return std::nullopt;
    if ((data[8] & kMajorVersionMask) != 0)
        return std::nullopt;
    const unsigned channels = data[9];
    if (channels < 1 || channels > 2 || data[18] != 0)
        return std::nullopt;
    OpusHead head;
    head.channels = channels;
    head.preSkip = static_cast<std::uint16_t>(data[10] | (data[11] << 8));
    // Widened before shifting, because a byte of 0x80 or more shifted by 24 would not fit a signed
    // int.
    head.inputSampleRate = std::uint32_t(data[12]) | (std::uint32_t(data[13]) << 8) | (std::uint32_t(data[14]) << 16) |
                           (std::uint32_t(data[15]) << 24);
    head.outputGainQ8 = static_cast<std::int16_t>(static_cast<std::uint16_t>(data[16] | (data[17] << 8)));
    return head;
}

}  // namespace ravelto::platform::detail
