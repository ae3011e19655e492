#include "platform/converter/FlacStreamHeader.h"

namespace ravelto::platform::detail {

std::vector<std::uint8_t> flacStreamHeader(unsigned sampleRate, unsigned channels, unsigned bitsPerSample,
                                           unsigned blockSize) {
    constexpr std::uint8_t kLastBlockFlag = 0x80;
    constexpr std::uint8_t kStreamInfoType = 0;
    constexpr unsigned kStreamInfoLength = 34;

    std::vector<std::uint8_t> header = {'f', 'L', 'a', 'C', kLastBlockFlag | kStreamInfoType, 0, 0, kStreamInfoLength};
    const auto put16 = [&](unsigned v) {
        header.push_back(static_cast<std::uint8_t>(v >> 8));
        header.push_back(static_cast<std::uint8_t>(v));
    };
    put16(blockSize);  // minimum block size (the last block may be shorter)
    put16(blockSize);  // maximum block size
    for (int i = 0; i < 6; ++i)
        header.push_back(0);  // minimum and maximum frame size: unknown

    // 20 bits sample rate, 3 bits channels - 1, 5 bits bits-per-sample - 1,
    // 36 bits total samples (0: unknown), packed big-endian into 8 bytes.
    const std::uint64_t packed = (std::uint64_t(sampleRate & 0xFFFFF) << 44) |
                                 (std::uint64_t((channels - 1) & 0x7) << 41) |
                                 (std::uint64_t((bitsPerSample - 1) & 0x1F) << 36);
    for (int shift = 56; shift >= 0; shift -= 8)
        header.push_back(static_cast<std::uint8_t>(packed >> shift));

    for (int i = 0; i < 16; ++i)
        header.push_back(0);  // MD5 signature: unset
    return header;
}

}  // namespace ravelto::platform::detail
