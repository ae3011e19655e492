/*
 * Turns a tree of named, typed properties into a compact byte stream and back, and converts single
 * values between types. writeTree drives a Writer that appends to one buffer: type name, property
 * count, each name with a length-prefixed value, then a zero child count. readTree walks the same
 * layout with a Reader whose position only moves forward, and stops at the first piece that does
 * not fit, keeping the properties read before it. The length in front of each value lets readValue
 * step over content it does not interpret.
 */
#include "state/StateTree.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace ravelto::state {
namespace {

// The framework's markers for the type of a stored value.
enum Marker : std::uint8_t {
    // These numbers are part of the stored bytes, so changing one would make earlier saves read as
    // another type.
    kInt = 1,
    kBoolTrue = 2,
    kBoolFalse = 3,
    kDouble = 4,
    kString = 5,
    kInt64 = 6,
    kArray = 7,
    kBinary = 8,
    kUndefined = 9,
};

class Writer {
public:
    void byte(std::uint8_t b) { out.push_back(b); }
    void raw(const void* data, std::size_t n) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        out.insert(out.end(), p, p + n);
    }
    // Text up to its first NUL, then the terminating NUL.
    void text(const std::string& s) {
        // strlen, not size(): a text holding an inner NUL is written only up to it. Otherwise the
        // reader would end the text there and take the remaining characters for the next field.
        raw(s.data(), std::strlen(s.c_str()));
        byte(0);
    }
    // A count: one byte giving the number of little-endian bytes that follow
    // (high bit set for a negative value), none for zero.
    void compressedInt(std::int32_t value) {
        // Negating in unsigned arithmetic keeps the smallest value valid: -2147483648 gives
        // magnitude 2147483648, where a signed negation would overflow.
        std::uint32_t magnitude = value < 0 ? 0u - std::uint32_t(value) : std::uint32_t(value);
        std::uint8_t bytes[4];
        std::uint8_t count = 0;
        while (magnitude > 0) {
            bytes[count++] = std::uint8_t(magnitude);
            magnitude >>= 8;
        }
        // The count never exceeds 4, so the sign bit cannot collide with it. 300 is stored as 02
        // 2C 01, -1 as 81 01 and 0 as the single byte 00.
        byte(std::uint8_t(count | (value < 0 ? 0x80 : 0)));
        raw(bytes, count);
    }
    template <typename T>
    void littleEndian(T value) {
        std::uint8_t bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));  // the platforms built for are little-endian
        raw(bytes, sizeof(T));
    }
    std::vector<std::uint8_t> out;
};

// Writes the length first, counting the marker and the payload but not the length itself, because
// readValue uses it to find where the next property starts. An Int of 3 becomes 01 05 01 03 00 00
// 00: length 5, marker 1, four value bytes. A length that disagrees with the bytes written would
// shift everything after it.
void writeValue(Writer& w, const TreeValue& v) {
    switch (v.kind) {
        case TreeValue::Kind::Int:
            w.compressedInt(5);
            w.byte(kInt);
            w.littleEndian(std::int32_t(v.integer));
            return;
        case TreeValue::Kind::Int64:
            w.compressedInt(9);
            w.byte(kInt64);
            w.littleEndian(std::int64_t(v.integer));
            return;
        case TreeValue::Kind::Double:
            w.compressedInt(9);
            w.byte(kDouble);
            w.littleEndian(v.number);
            return;
        case TreeValue::Kind::Bool:
            w.compressedInt(1);
            w.byte(v.integer != 0 ? kBoolTrue : kBoolFalse);
            return;
        case TreeValue::Kind::String: {
            const std::size_t length = std::strlen(v.text.c_str()) + 1;  // with its NUL
            w.compressedInt(std::int32_t(length + 1));
            w.byte(kString);
            w.text(v.text);
            return;
        }
        case TreeValue::Kind::Array:
            w.compressedInt(2);
            w.byte(kArray);
            w.compressedInt(0);
            return;
        case TreeValue::Kind::Binary:
            w.compressedInt(1);
            w.byte(kBinary);
            return;
        case TreeValue::Kind::Undefined:
            w.compressedInt(1);
            w.byte(kUndefined);
            return;
    }
}

// Bounds-checked cursor over input it does not own, so the bytes must outlive it. Each read checks
// left() before moving, which keeps pos_ at or below the size and the subtraction in left() from
// wrapping. A failed compressedInt may already have consumed its size byte, so callers give up
// after a failure instead of retrying.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> b) : bytes_(b) {}

    std::size_t left() const { return bytes_.size() - pos_; }
    bool byte(std::uint8_t& b) {
        if (left() < 1)
            return false;
        b = bytes_[pos_++];
        return true;
    }
    // A NUL-terminated text; false when the input ends before the NUL.
    bool text(std::string& s) {
        if (left() == 0)
            return false;  // (and no pointer to search: the input may be empty)
        const auto* start = bytes_.data() + pos_;
        const void* nul = std::memchr(start, 0, left());
        if (nul == nullptr)
            return false;
        const auto n = std::size_t(static_cast<const std::uint8_t*>(nul) - start);
        s.assign(reinterpret_cast<const char*>(start), n);
        pos_ += n + 1;
        return true;
    }
    bool compressedInt(std::int64_t& value) {
        std::uint8_t size = 0;
        if (!byte(size))
            return false;
        const int count = size & 0x7f;
        if (count > 4 || left() < std::size_t(count))
            return false;
        std::uint32_t magnitude = 0;
        for (int i = 0; i < count; ++i)
            magnitude |= std::uint32_t(bytes_[pos_++]) << (8 * i);
        value = (size & 0x80) ? -std::int64_t(magnitude) : std::int64_t(magnitude);
        return true;
    }
    template <typename T>
    bool littleEndian(T& value) {
        if (left() < sizeof(T))
            return false;
        std::memcpy(&value, bytes_.data() + pos_, sizeof(T));
        pos_ += sizeof(T);
        return true;
    }
    // The text at the start of the next `n` bytes: up to its NUL, or all of
    // them when there is none (the framework keeps such a text too).
    bool textWithin(std::size_t n, std::string& s) {
        if (left() < n)
            return false;
        if (n == 0) {
            s.clear();
            return true;
        }
        const auto* start = bytes_.data() + pos_;
        const void* nul = std::memchr(start, 0, n);
        const std::size_t length = nul ? std::size_t(static_cast<const std::uint8_t*>(nul) - start) : n;
        s.assign(reinterpret_cast<const char*>(start), length);
        // Stops before the NUL, if there is one; the final skip in readValue passes over it and
        // anything behind it.
        pos_ += length;
        return true;
    }
    bool skip(std::size_t n) {
        if (left() < n)
            return false;
        pos_ += n;
        return true;
    }
    std::size_t position() const { return pos_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

// One stored value: its length, its marker, then its payload. The length
// bounds everything that follows, so a value never reaches past itself.
bool readValue(Reader& r, TreeValue& v) {
    std::int64_t length = 0;
    if (!r.compressedInt(length))
        return false;
    if (length <= 0) {
        v = TreeValue{};  // the framework reads nothing more: an undefined value
        return true;
    }
    if (std::uint64_t(length) > r.left())
        return false;
    const std::size_t end = r.position() + std::size_t(length);
    std::uint8_t marker = 0;
    (void)r.byte(marker);
    const std::size_t payload = std::size_t(length) - 1;
    bool ok = true;
    switch (marker) {
        case kInt: {
            std::int32_t i = 0;
            // littleEndian checks only against the end of the input; the payload test stops a
            // value with a short length from borrowing bytes of the next property. A payload
            // longer than 4 is accepted and the surplus skipped.
            ok = payload >= 4 && r.littleEndian(i);
            v = TreeValue{TreeValue::Kind::Int, i, 0.0, {}};
            break;
        }
        case kInt64: {
            std::int64_t i = 0;
            ok = payload >= 8 && r.littleEndian(i);
            v = TreeValue{TreeValue::Kind::Int64, i, 0.0, {}};
            break;
        }
        case kDouble: {
            double d = 0.0;
            ok = payload >= 8 && r.littleEndian(d);
            v = TreeValue{TreeValue::Kind::Double, 0, d, {}};
            break;
        }
        case kBoolTrue:
        case kBoolFalse:
            v = TreeValue{TreeValue::Kind::Bool, marker == kBoolTrue ? 1 : 0, 0.0, {}};
            break;
        case kString:
            v = TreeValue{TreeValue::Kind::String, 0, 0.0, {}};
            ok = r.textWithin(payload, v.text);
            break;
        case kArray:
            v = TreeValue{TreeValue::Kind::Array, 0, 0.0, {}};
            break;
        case kBinary:
            v = TreeValue{TreeValue::Kind::Binary, 0, 0.0, {}};
            break;
        default:
            v = TreeValue{};
            break;
    }
    if (!ok)
        return false;
    // Whatever of the payload is left (array items, binary bytes, unknown
    // markers) is skipped by its length, as the framework does.
    return r.skip(end - r.position());
}

bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Skips leading whitespace, takes an optional sign and then digits up to the first other
// character: " -42 dB" gives -42, and a text without leading digits gives 0.
std::int64_t leadingInteger(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size() && isAsciiSpace(s[i]))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        negative = s[i++] == '-';
    std::int64_t value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        value = value * 10 + (s[i] - '0');
        // Capping at 2147483648, one above the largest int, keeps the multiplication far from
        // overflow and still lets a negated value reach exactly -2147483648. The positive case is
        // brought down to 2147483647 by saturate.
        if (value > std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1)
            value = std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1;  // saturate, keep scanning
    }
    return negative ? -value : value;
}

// from_chars accepts neither leading whitespace nor a plus sign, so both are stepped over first.
// It ignores the locale, so the decimal point is a dot on every system, and it stops at the first
// unusable character: "+0.5 dB" gives 0.5.
double leadingDouble(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size() && isAsciiSpace(s[i]))
        ++i;
    if (i < s.size() && s[i] == '+')
        ++i;
    double d = 0.0;
    const auto result = std::from_chars(s.data() + i, s.data() + s.size(), d);
    return result.ec == std::errc() ? d : 0.0;
}

std::int32_t saturate(std::int64_t v) {
    if (v > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (v < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return std::int32_t(v);
}

}  // namespace

const char* kindName(TreeValue::Kind kind) {
    switch (kind) {
        case TreeValue::Kind::Int:
            return "int";
        case TreeValue::Kind::Int64:
            return "int64";
        case TreeValue::Kind::Double:
            return "double";
        case TreeValue::Kind::Bool:
            return "bool";
        case TreeValue::Kind::String:
            return "string";
        case TreeValue::Kind::Array:
            return "array";
        case TreeValue::Kind::Binary:
            return "binary";
        case TreeValue::Kind::Undefined:
            return "undefined";
    }
    return "undefined";
}

// The type and every property name must be non-empty, since readTree rejects an empty type and
// stops at an empty name. A tree "T" with one Int property "a" of 3 becomes 54 00, 01 01, 61 00,
// 01 05 01 03 00 00 00, and 00 for the children.
std::vector<std::uint8_t> writeTree(const Tree& tree) {
    Writer w;
    w.text(tree.type);
    w.compressedInt(std::int32_t(tree.properties.size()));
    for (const auto& p : tree.properties) {
        w.text(p.name);
        writeValue(w, p.value);
    }
    w.compressedInt(0);  // no children
    return std::move(w.out);
}

TreeReading readTree(std::span<const std::uint8_t> bytes) {
    TreeReading reading;
    Reader r(bytes);
    if (!r.text(reading.tree.type) || reading.tree.type.empty())
        return reading;
    reading.valid = true;
    std::int64_t count = 0;
    if (!r.compressedInt(count)) {
        reading.cutShort = true;
        return reading;
    }
    reading.declaredProperties = count < 0 ? 0 : count;
    // The declared count only limits the loop and reserves no memory. A header claiming millions
    // of properties ends at the first read that runs out of input.
    for (std::int64_t i = 0; i < reading.declaredProperties; ++i) {
        TreeProperty property;
        // An empty name is corrupt data: the framework would not read its
        // value, so nothing after it can be trusted.
        if (!r.text(property.name) || property.name.empty() || !readValue(r, property.value)) {
            reading.cutShort = true;
            return reading;
        }
        // Added only once name and value were read in full. Names are not compared, so duplicates
        // are all kept, in stream order.
        reading.tree.properties.push_back(std::move(property));
    }
    return reading;
}

std::int32_t toInt(const TreeValue& value) {
    switch (value.kind) {
        case TreeValue::Kind::Int:
        case TreeValue::Kind::Bool:
            return std::int32_t(value.integer);
        case TreeValue::Kind::Int64:
            // 4294967301, which is 2^32 + 5, becomes 5.
            return std::int32_t(std::uint32_t(std::uint64_t(value.integer)));  // the framework keeps the low bits
        case TreeValue::Kind::Double:
            if (!std::isfinite(value.number))
                return 0;
            // Casting a double beyond the 64-bit range is undefined behaviour, so it is first
            // clamped to a magnitude that fits. 1e300 becomes 9e18 and then 2147483647, while -2.9
            // loses its fraction and becomes -2.
            return saturate(std::int64_t(std::fmax(std::fmin(value.number, 9.0e18), -9.0e18)));
        case TreeValue::Kind::String:
            return saturate(leadingInteger(value.text));
        default:
            return 0;
    }
}

double toDouble(const TreeValue& value) {
    switch (value.kind) {
        case TreeValue::Kind::Int:
        case TreeValue::Kind::Int64:
        case TreeValue::Kind::Bool:
            return double(value.integer);
        case TreeValue::Kind::Double:
            return value.number;
        case TreeValue::Kind::String:
            return leadingDouble(value.text);
        default:
            return 0.0;
    }
}

std::string toText(const TreeValue& value) {
    switch (value.kind) {
        case TreeValue::Kind::Int:
        case TreeValue::Kind::Int64:
            return std::to_string(value.integer);
        case TreeValue::Kind::Bool:
            return value.integer != 0 ? "1" : "0";
        case TreeValue::Kind::Double: {
            char buffer[64];
            // Writes the shortest decimal text that reads back as the same double, whatever the
            // locale. That takes far fewer than 64 characters, so the result is used without an
            // error check.
            const auto result = std::to_chars(buffer, buffer + sizeof buffer, value.number);
            return std::string(buffer, result.ptr);
        }
        case TreeValue::Kind::String:
            return value.text;
        default:
            return {};
    }
}

}  // namespace ravelto::state
