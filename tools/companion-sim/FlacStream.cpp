/*
 * Edits FLAC data as bytes, without decoding any audio. renumberFrame checks a frame's two
 * checksums before it changes anything, so a damaged frame is refused instead of getting fresh,
 * matching checksums. It then rebuilds the frame front to back, because the CRC-16 at the end also
 * covers the new number and the new CRC-8. headerWithLength patches a copy of the stream header.
 * No state is kept between calls, so the caller supplies the running frame number and the total.
 */
#include "companion-sim/FlacStream.h"

namespace ravelto::companion_sim::flac {

std::uint8_t crc8(const std::uint8_t* data, std::size_t length) {
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = std::uint8_t((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

std::uint16_t crc16(const std::uint8_t* data, std::size_t length) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= std::uint16_t(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = std::uint16_t((crc & 0x8000) != 0 ? (crc << 1) ^ 0x8005 : crc << 1);
    }
    return crc;
}

namespace {

// FLAC's "UTF-8" coding of a frame number (up to 31 bits for fixed blocks).
std::vector<std::uint8_t> codeNumber(std::uint64_t n) {
    if (n < 0x80)
        return {std::uint8_t(n)};
    // Each extra byte carries 6 bits and the lead byte what is left. 300 needs one extra byte: the
    // loop writes 0x80 | 44 = 0xAC and leaves n = 4, the lead is 0xC0 | 4, so the result is C4 AC.
    int extra = n < 0x800 ? 1 : n < 0x10000 ? 2 : n < 0x200000 ? 3 : n < 0x4000000 ? 4 : 5;
    std::vector<std::uint8_t> out(std::size_t(extra) + 1);
    for (int i = extra; i >= 1; --i) {
        out[std::size_t(i)] = std::uint8_t(0x80 | (n & 0x3f));
        n >>= 6;
    }
    const std::uint8_t lead = std::uint8_t(0xff << (7 - extra));
    out[0] = std::uint8_t(lead | n);
    return out;
}

// Length of the coded number starting with `first`; 0 when malformed.
std::size_t codedLength(std::uint8_t first) {
    if ((first & 0x80) == 0)
        return 1;
    // Counts the leading one bits, which must be followed by a zero: 0xC4 gives 2. A continuation
    // byte such as 0x80 has a single one and matches no length, and neither does 0xFF.
    for (std::size_t ones = 2; ones <= 7; ++ones)
        if ((first & (0x80 >> ones)) == 0 &&
            (first & std::uint8_t(0xff << (8 - ones))) == std::uint8_t(0xff << (8 - ones)))
            return ones;
    return 0;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> renumberFrame(const std::vector<std::uint8_t>& frame, std::uint64_t number) {
    if (frame.size() < 8 || frame[0] != 0xff || frame[1] != 0xf8 || number >= (1u << 31))
        return std::nullopt;
    const std::uint8_t blockCode = frame[2] >> 4;
    const std::uint8_t rateCode = frame[2] & 0x0f;
    const std::size_t numberLength = codedLength(frame[4]);
    // Seven bytes are legal only for the sample numbers of variable-block streams.
    if (numberLength == 0 || numberLength > 6)
        return std::nullopt;
    // Becomes the index of the CRC-8 byte. Block size code 7 and a one-byte number, with no extra
    // rate bytes, give 4 + 1 + 2 = 7.
    std::size_t headerEnd = 4 + numberLength;
    headerEnd += blockCode == 6 ? 1 : blockCode == 7 ? 2 : 0;
    headerEnd += rateCode == 12 ? 1 : (rateCode == 13 || rateCode == 14) ? 2 : 0;
    if (headerEnd + 1 + 2 > frame.size() || crc8(frame.data(), headerEnd) != frame[headerEnd])
        return std::nullopt;
    const std::size_t body = frame.size() - 2;
    if (crc16(frame.data(), body) != std::uint16_t((frame[body] << 8) | frame[body + 1]))
        return std::nullopt;

    std::vector<std::uint8_t> out(frame.begin(), frame.begin() + 4);
    const std::vector<std::uint8_t> coded = codeNumber(number);
    out.insert(out.end(), coded.begin(), coded.end());
    // These optional size and rate bytes keep their values but may move: going from number 0 to
    // 300 makes the frame one byte longer.
    out.insert(out.end(), frame.begin() + long(4 + numberLength), frame.begin() + long(headerEnd));
    out.push_back(crc8(out.data(), out.size()));
    out.insert(out.end(), frame.begin() + long(headerEnd) + 1, frame.begin() + long(body));
    const std::uint16_t crc = crc16(out.data(), out.size());
    out.push_back(std::uint8_t(crc >> 8));
    out.push_back(std::uint8_t(crc & 0xff));
    return out;
}

std::optional<std::vector<std::uint8_t>> headerWithLength(const std::vector<std::uint8_t>& cookie,
                                                          std::uint64_t totalSamples) {
    // "fLaC", a metadata block header of type 0 (STREAMINFO) and 34 bytes.
    if (cookie.size() < 42 || cookie[0] != 'f' || cookie[1] != 'L' || cookie[2] != 'a' || cookie[3] != 'C' ||
        (cookie[4] & 0x7f) != 0 || totalSamples >= (std::uint64_t(1) << 36))
        return std::nullopt;
    std::vector<std::uint8_t> out = cookie;
    std::uint8_t* info = out.data() + 8;
    // The sample count is 36 bits wide and shares this byte with the bit depth, whose four bits
    // must survive. 2,880,000 samples (0x2BF200) put 0 here and 00 2B F2 00 in the next four
    // bytes.
    info[13] = std::uint8_t((info[13] & 0xf0) | ((totalSamples >> 32) & 0x0f));
    for (int i = 0; i < 4; ++i)
        info[14 + i] = std::uint8_t(totalSamples >> (24 - 8 * i));
    return out;
}

}  // namespace ravelto::companion_sim::flac
