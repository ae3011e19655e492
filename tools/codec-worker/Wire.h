/*
 * Reads and appends little-endian integers byte by byte, so the result does not depend on the
 * host's byte order. ByteReader moves forward only when a read succeeds.
 */
#pragma once
// Little-endian reading and writing of the worker's wire formats.

#include <cstdint>
#include <span>
#include <vector>

namespace ravelto::codec_worker {

using Bytes = std::span<const std::uint8_t>;

// Reads fixed-width fields front to back; every read checks the remaining
// length first, so a short buffer is reported instead of overrun.
class ByteReader {
public:
    explicit ByteReader(Bytes bytes) : bytes_(bytes) {}

    // Cannot wrap around, because position_ never passes the end.
    std::size_t remaining() const { return bytes_.size() - position_; }
    std::size_t position() const { return position_; }

    bool u8(std::uint8_t& value) {
        if (remaining() < 1)
            return false;
        value = bytes_[position_++];
        return true;
    }
    bool u16(std::uint16_t& value) {
        if (remaining() < 2)
            return false;
        value = static_cast<std::uint16_t>(bytes_[position_] | (bytes_[position_ + 1] << 8));
        position_ += 2;
        return true;
    }
    bool u32(std::uint32_t& value) {
        if (remaining() < 4)
            return false;
        value = loadU32(bytes_.data() + position_);
        position_ += 4;
        return true;
    }
    // `out` is a view into the reader's buffer, not a copy, so that buffer must outlive it.
    bool bytes(std::size_t count, Bytes& out) {
        if (remaining() < count)
            return false;
        out = bytes_.subspan(position_, count);
        position_ += count;
        return true;
    }

    // Does no length check: the caller must have made sure of four bytes. Widening before the
    // shift keeps a high top byte out of the sign bit of an int.
    static std::uint32_t loadU32(const std::uint8_t* p) {
        return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
               (std::uint32_t(p[3]) << 24);
    }

private:
    Bytes bytes_;
    std::size_t position_ = 0;
};

inline void appendU8(std::vector<std::uint8_t>& out, std::uint8_t v) { out.push_back(v); }
inline void appendU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Lowest byte first: 0x01020304 is appended as 04 03 02 01.
inline void appendU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}
// `bytes` must not point into `out`, since the insert may reallocate it.
inline void appendBytes(std::vector<std::uint8_t>& out, Bytes bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace ravelto::codec_worker
