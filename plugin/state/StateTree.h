#pragma once

// The binary value-tree stream the plug-in framework writes for saved state
// (a type name, named properties, then child trees), read and written here
// without the framework so the saved state can be checked headless and under
// the sanitizers. Only what the saved state uses is kept: the tree's type and
// its properties. Children are never read.
//
// The reader treats every byte as hostile: it never reads past the end,
// never allocates more than the input's size, and reports a property that
// the input cuts short as missing instead of reading half of it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ravelto::state {

struct TreeValue {
    enum class Kind : std::uint8_t { Int, Int64, Double, Bool, String, Array, Binary, Undefined };
    Kind kind = Kind::Undefined;
    std::int64_t integer = 0;  // Int, Int64, Bool
    double number = 0.0;       // Double
    std::string text;          // String (bytes up to the first NUL)

    static TreeValue ofInt(std::int32_t v) { return {Kind::Int, v, 0.0, {}}; }
    static TreeValue ofDouble(double v) { return {Kind::Double, 0, v, {}}; }
    static TreeValue ofString(std::string v) { return {Kind::String, 0, 0.0, std::move(v)}; }
};

const char* kindName(TreeValue::Kind kind);

struct TreeProperty {
    std::string name;
    TreeValue value;
};

struct Tree {
    std::string type;
    std::vector<TreeProperty> properties;
};

std::vector<std::uint8_t> writeTree(const Tree& tree);

struct TreeReading {
    // False when the bytes do not start with a tree the framework would
    // accept (no type name): nothing may be taken from them.
    bool valid = false;
    Tree tree;
    // Properties announced by the header; fewer were read when the input
    // ended early or a property was malformed.
    std::int64_t declaredProperties = 0;
    bool cutShort = false;
};

TreeReading readTree(std::span<const std::uint8_t> bytes);

// Conversions the way the framework's variant converts between types:
// numbers from numbers and from the leading number of a text, 0 from
// anything else. Out-of-range numbers saturate instead of overflowing.
std::int32_t toInt(const TreeValue& value);
double toDouble(const TreeValue& value);
// Texts from numbers in decimal; empty for arrays, binary and undefined.
std::string toText(const TreeValue& value);

}  // namespace ravelto::state
