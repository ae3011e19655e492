// The value-tree stream: what it writes, and that no bytes, however
// hostile, make it read past the input or invent a property.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "state/SavedState.h"
#include "state/StateTree.h"

namespace ravelto::state {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(StateTree, WritesTheFrameworksLayout) {
    Tree tree{"T", {{"a", TreeValue::ofInt(-2)}, {"s", TreeValue::ofString("hi")}, {"d", TreeValue::ofDouble(0.5)}}};
    // Counts and lengths take one byte saying how many bytes follow, then the number in
    // little-endian order: 1, 3 is three. The int -2 is 0xfffffffe, stored lowest byte first. The
    // string length 4 is two letters, the NUL and the marker; the double length 9 is the marker
    // and eight bytes. A count of zero is the single byte 0.
    const Bytes expected = {
        'T', 0, 1, 3,                                               // type, three properties
        'a', 0, 1, 5, 1, 0xfe, 0xff, 0xff, 0xff,                    // int: length 5, marker 1, LE
        's', 0, 1, 4, 5, 'h',  'i',  0,                             // string: length = text + NUL + marker
        'd', 0, 1, 9, 4, 0,    0,    0,    0,    0, 0, 0xe0, 0x3f,  // double
        0,                                                          // no children
    };
    EXPECT_EQ(writeTree(tree), expected);
}

TEST(StateTree, ReadsBackWhatItWrote) {
    // The 300-character string has a stored length of 302 with its NUL and marker, which no longer
    // fits in one byte, so the round trip also covers a two-byte length.
    Tree tree{"RaveltoState",
              {{"i", TreeValue::ofInt(7)},
               {"s", TreeValue::ofString(std::string(300, 'x'))},
               {"d", TreeValue::ofDouble(-1.25)}}};
    const auto reading = readTree(writeTree(tree));
    ASSERT_TRUE(reading.valid);
    EXPECT_FALSE(reading.cutShort);
    EXPECT_EQ(reading.tree.type, "RaveltoState");
    ASSERT_EQ(reading.tree.properties.size(), 3u);
    EXPECT_EQ(reading.tree.properties[0].value.integer, 7);
    EXPECT_EQ(reading.tree.properties[1].value.text, std::string(300, 'x'));
    EXPECT_EQ(reading.tree.properties[2].value.number, -1.25);
}

TEST(StateTree, SkipsValuesItDoesNotKeepByTheirLength) {
    // An array of two ints, a binary blob, an unknown marker, then an int:
    // the last one must still be read in the right place.
    const Bytes bytes = {
        'T', 0, 1, 4, 'a', 0, 1, 12, 7,   1, 2, 1, 5,  1, 1, 0,   0, 0, 1, 0,  // array [1, ...] cut to its length
        'b', 0, 1, 4, 8,   9, 9, 9,  'u', 0, 1, 3, 42, 0, 0, 'i', 0, 1, 5, 1, 9, 0, 0, 0, 0};
    // The reader has to move on by the stated length. The array's 12 covers marker 7 and eleven
    // payload bytes, which puts the next name at 'b'; working out the end from the array's
    // contents could lose that place.
    const auto reading = readTree(bytes);
    ASSERT_TRUE(reading.valid);
    // Marker 42 is not one the reader knows, yet its property is kept as Undefined, so the count
    // is four and not three.
    ASSERT_EQ(reading.tree.properties.size(), 4u);
    EXPECT_EQ(reading.tree.properties[0].value.kind, TreeValue::Kind::Array);
    EXPECT_EQ(reading.tree.properties[1].value.kind, TreeValue::Kind::Binary);
    EXPECT_EQ(reading.tree.properties[2].value.kind, TreeValue::Kind::Undefined);
    EXPECT_EQ(reading.tree.properties[3].value.integer, 9);
}

// The two expectations are separate: valid depends on a readable, non-empty type name, while
// properties counts what could be kept after it. A damaged property list therefore gives a valid
// tree with fewer properties.
struct HostileCase {
    const char* what;
    Bytes bytes;
    bool valid;
    std::size_t properties;
};

TEST(StateTree, HostileInputs) {
    // In the counts, 0x81 is one byte with the sign bit set, hence negative, and 0xff, 0xff, 0xff,
    // 0x7f is 2147483647, a number the reader must not rely on when no properties follow. An int
    // with one payload byte instead of four is dropped, but a string without its NUL is kept,
    // because its length already says where it ends.
    const HostileCase cases[] = {
        {"empty", {}, false, 0},
        {"type without its NUL", {'R', 'a', 'v'}, false, 0},
        {"empty type", {0, 1, 1, 'a', 0}, false, 0},
        {"count runs off the end", {'T', 0, 4, 1}, true, 0},
        {"count of more than four bytes", {'T', 0, 5, 1, 1, 1, 1, 1}, true, 0},
        {"negative count", {'T', 0, 0x81, 3, 0}, true, 0},
        {"huge count, no properties", {'T', 0, 4, 0xff, 0xff, 0xff, 0x7f}, true, 0},
        {"empty property name", {'T', 0, 1, 1, 0, 1, 5, 1, 1, 0, 0, 0}, true, 0},
        {"value longer than the input", {'T', 0, 1, 1, 'a', 0, 4, 0xff, 0xff, 0xff, 0x7f, 5, 'x'}, true, 0},
        {"int marker with a short payload", {'T', 0, 1, 1, 'a', 0, 1, 2, 1, 7}, true, 0},
        {"double marker with a short payload", {'T', 0, 1, 1, 'a', 0, 1, 3, 4, 7, 7}, true, 0},
        {"string without a NUL ends at its length", {'T', 0, 1, 1, 'a', 0, 1, 3, 5, 'h', 'i'}, true, 1},
        {"zero-length value is undefined", {'T', 0, 1, 1, 'a', 0, 0}, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reading = readTree(c.bytes);
        EXPECT_EQ(reading.valid, c.valid);
        EXPECT_EQ(reading.tree.properties.size(), c.properties);
    }
}

// A default span has a null pointer and size zero. Both levels must refuse it instead of reporting
// an empty but readable state.
TEST(StateTree, NoInputAtAll) {
    EXPECT_FALSE(readTree(std::span<const std::uint8_t>()).valid);
    EXPECT_FALSE(decodeSavedState(std::span<const std::uint8_t>()).readable);
}

TEST(StateTree, EveryCutOfAValidTreeIsReadSafely) {
    SavedState s;
    s.trackName = "Bass";
    s.stemName = "Low end";
    const Bytes whole = encodeSavedState(s);
    std::size_t lastCount = 0;
    for (std::size_t n = 0; n < whole.size(); ++n) {
        // Each cut gets a vector of its own, so the input really ends there and is not a window
        // into the longer buffer.
        const Bytes cut(whole.begin(), whole.begin() + std::ptrdiff_t(n));
        const auto reading = readTree(cut);
        // Properties only ever appear whole, and more of them as the cut grows.
        EXPECT_GE(reading.tree.properties.size(), lastCount) << n;
        // Carries the count to the next, one byte longer cut, which may add a property but must
        // not lose one.
        lastCount = reading.tree.properties.size();
        if (reading.valid) {
            EXPECT_LE(reading.tree.properties.size(), 13u);
        }
    }
    // The loop stops one byte short of the whole, so the complete state is checked here: all
    // thirteen properties must be present.
    EXPECT_EQ(readTree(whole).tree.properties.size(), 13u);
}

// One value with its expected result from each of the three conversions, which must cope with any
// kind.
struct ConversionCase {
    const char* what;
    TreeValue value;
    std::int32_t asInt;
    double asDouble;
    const char* asText;
};

TEST(StateTree, ConvertsTheWayTheFrameworksVariantDoes) {
    using K = TreeValue::Kind;
    // Integers and doubles overflow differently. The Int64 0x100000005 keeps its low 32 bits and
    // gives 5, while 1e300 and the twenty-digit text stop at 2147483647. Text is read as far as it
    // forms a number, after leading spaces, so "  12abc" gives 12, and "-7.5" is cut towards zero
    // to -7.
    const ConversionCase cases[] = {
        {"int", TreeValue::ofInt(42), 42, 42.0, "42"},
        {"negative int", TreeValue::ofInt(-3), -3, -3.0, "-3"},
        {"int64 keeps the low bits", {K::Int64, 0x100000005LL, 0, {}}, 5, 4294967301.0, "4294967301"},
        {"double truncates", TreeValue::ofDouble(2.9), 2, 2.9, "2.9"},
        {"huge double saturates", TreeValue::ofDouble(1e300), 2147483647, 1e300, "1e+300"},
        {"bool", {K::Bool, 1, 0, {}}, 1, 1.0, "1"},
        {"numeric text", TreeValue::ofString("  12abc"), 12, 12.0, "  12abc"},
        {"signed text", TreeValue::ofString("-7.5"), -7, -7.5, "-7.5"},
        {"text of no number", TreeValue::ofString("abc"), 0, 0.0, "abc"},
        {"text of a huge number", TreeValue::ofString("99999999999999999999"), 2147483647, 1e20,
         "99999999999999999999"},
        {"array", {K::Array, 0, 0, {}}, 0, 0.0, ""},
        {"binary", {K::Binary, 0, 0, {}}, 0, 0.0, ""},
        {"undefined", {}, 0, 0.0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(toInt(c.value), c.asInt);
        // Allows a few units in the last place, since numbers parsed from text need not match the
        // literal bit for bit.
        EXPECT_DOUBLE_EQ(toDouble(c.value), c.asDouble);
        EXPECT_EQ(toText(c.value), c.asText);
    }
}

}  // namespace
}  // namespace ravelto::state
