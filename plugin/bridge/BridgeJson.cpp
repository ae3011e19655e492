/*
 * Writes JSON values as compact text and reads fields out of received JSON without throwing on bad
 * input. Writing walks the value recursively, with its own rules for floating-point numbers and
 * for strings with bad bytes. Reading starts from a payload parsed into an object; the lookups
 * then take that object and a key, and answer a missing key or an unsuitable type with a fallback,
 * an empty optional or a null pointer. Nothing is kept between calls.
 */
#include "bridge/BridgeJson.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace ravelto::bridgejson {
namespace {

// Writes the shortest fixed form after rounding to 15 decimals: 0.5 prints as 0.500000000000000
// and is trimmed to 0.5, while 2.0 becomes 2. JSON has no notation for infinity or NaN, so those
// become null.
void appendNumber(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char text[400];
    // Fixed notation keeps the promise of at most 15 decimal places; past
    // 1e15 a double holds no fraction anyway, so the short form is exact.
    if (std::fabs(v) < 1e15) {
        std::snprintf(text, sizeof text, "%.15f", v);
        std::string s(text);
        // Fifteen decimals are always printed, so the trim stops at the separator at the latest
        // and cannot eat the zeros of a whole number: 100.000000000000000 ends as 100.
        while (!s.empty() && s.back() == '0')
            s.pop_back();
        if (!s.empty() && s.back() == '.')
            s.pop_back();
        // Negative zero, and tiny negatives such as -1e-16 that round to zero here, would
        // otherwise leave a signed zero.
        if (s == "-0")
            s = "0";
        out += s;
    } else {
        std::snprintf(text, sizeof text, "%.17g", v);
        out += text;
    }
}

void appendString(std::string& out, const std::string& s) {
    // nlohmann's string escaping, told to replace bad bytes instead of throwing.
    out += Message(s).dump(-1, ' ', false, Message::error_handler_t::replace);
}

// Appends one value and calls itself for members and items, so the stack depth follows the nesting
// of the value. Commas go before every element but the first, which leaves none trailing and makes
// empty containers {} and [].
void appendValue(std::string& out, const Message& v) {
    switch (v.type()) {
        case Message::value_t::object: {
            out += '{';
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first)
                    out += ',';
                first = false;
                appendString(out, it.key());
                out += ':';
                appendValue(out, it.value());
            }
            out += '}';
            return;
        }
        case Message::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : v) {
                if (!first)
                    out += ',';
                first = false;
                appendValue(out, item);
            }
            out += ']';
            return;
        }
        case Message::value_t::string:
            appendString(out, v.get_ref<const std::string&>());
            return;
        case Message::value_t::number_float:
            appendNumber(out, v.get<double>());
            return;
        // Integers, booleans and null end up here; their standard text needs no special treatment.
        default:
            out += v.dump(-1, ' ', false, Message::error_handler_t::replace);
            return;
    }
}

}  // namespace

// Even an empty string value produces two quotes, so an empty result can only mean failure.
// Clearing the text keeps a half-written value from reaching the caller.
std::string write(const Message& value) {
    std::string out;
    try {
        appendValue(out, value);
    } catch (...) {
        // Only allocation can fail here; an empty text is never sent.
        out.clear();
    }
    return out;
}

// The lead byte sets how many continuation bytes follow, and each adds six bits: E2 82 AC starts
// with 2, grows to 0x82 and ends as U+20AC. C0, C1 and F5 upwards can never start a valid
// sequence. Empty text is valid.
bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07u;
        } else {
            return false;
        }
        // The remaining count includes the lead byte, so it must exceed extra. This rejects a
        // sequence cut off at the end and keeps the loop below inside the text.
        if (n - i <= extra)
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0u) != 0x80u)
                return false;
            cp = (cp << 6) | (cc & 0x3Fu);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// Gives nothing for empty or blank text, for any other kind of value and for malformed JSON, whose
// parse exception is caught here.
std::optional<nlohmann::json> parseObject(std::string_view payload) {
    std::size_t start = 0;
    while (start < payload.size() &&
           (payload[start] == ' ' || payload[start] == '\t' || payload[start] == '\n' || payload[start] == '\r'))
        ++start;
    // Checking the first character turns away arrays and plain values before any copy or parse is
    // made.
    if (start == payload.size() || payload[start] != '{')
        return std::nullopt;
    try {
        // A stream read takes the first complete value and leaves the rest.
        std::istringstream in{std::string(payload.substr(start))};
        nlohmann::json value;
        in >> value;
        if (!value.is_object())
            return std::nullopt;
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

// A value of another type, null included, counts as missing; a string that is present but empty is
// returned as it is.
std::string textOr(const nlohmann::json& object, const char* key, std::string_view fallback) {
    if (!object.is_object())
        return std::string(fallback);
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::string(fallback);
    return it->get_ref<const std::string&>();
}

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Text as a flag: "true" or "yes" in any case, or a leading whole number
// (a sign allowed) that is not zero. The framework reads that number as a
// C int; here any non-zero digit counts, so a long run of digits cannot wrap
// to zero.
bool textTruth(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    const std::string_view word = text.substr(begin, end - begin);
    // Only the input is lowered, so the word passed in must already be lower case. The cast
    // matters because tolower is undefined for negative char values.
    const auto sameWord = [word](std::string_view lower) {
        if (word.size() != lower.size())
            return false;
        for (std::size_t i = 0; i < word.size(); ++i)
            if (char(std::tolower(static_cast<unsigned char>(word[i]))) != lower[i])
                return false;
        return true;
    };
    if (sameWord("true") || sameWord("yes"))
        return true;
    // Digits are read until the first other character: "+007x" is true at the 7, while "0.5" stops
    // at the point and is false, as is any other word.
    std::size_t i = 0;
    if (i < word.size() && (word[i] == '-' || word[i] == '+'))
        ++i;
    for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i)
        if (word[i] != '0')
            return true;
    return false;
}

}  // namespace

// An empty result means that the key is missing or the value searched is no object. A key that is
// present always gives an answer, and even an empty object or array is true.
std::optional<bool> truthOf(const nlohmann::json& object, const char* key) {
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    switch (it->type()) {
        case nlohmann::json::value_t::boolean:
            return it->get<bool>();
        case nlohmann::json::value_t::number_integer:
            return it->get<std::int64_t>() != 0;
        case nlohmann::json::value_t::number_unsigned:
            return it->get<std::uint64_t>() != 0;
        case nlohmann::json::value_t::number_float:
            return it->get<double>() != 0.0;
        case nlohmann::json::value_t::string:
            return textTruth(it->get_ref<const std::string&>());
        case nlohmann::json::value_t::object:
        case nlohmann::json::value_t::array:
            return true;
        default:
            return false;  // null (and the parser's internal kinds)
    }
}

// The fallback applies only when the key is absent: a null value gives false even if the fallback
// is true.
bool boolOr(const nlohmann::json& object, const char* key, bool fallback) {
    return truthOf(object, key).value_or(fallback);
}

std::optional<std::int64_t> integerOf(const nlohmann::json& object, const char* key) {
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    // nlohmann counts unsigned values as integers too, so they are kept out here; above INT64_MAX
    // they would turn negative instead of being refused below.
    if (it->is_number_integer() && !it->is_number_unsigned())
        return it->get<std::int64_t>();
    if (it->is_number_unsigned()) {
        const auto u = it->get<std::uint64_t>();
        if (u > std::uint64_t(INT64_MAX))
            return std::nullopt;
        return std::int64_t(u);
    }
    if (it->is_number_float()) {
        // The range is checked before the cast, because converting a double that does not fit is
        // undefined behaviour. The lower bound, -2^63, is itself accepted.
        const double d = std::trunc(it->get<double>());
        // 2^63 itself does not fit; anything below it in magnitude does.
        if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
            return std::nullopt;
        return std::int64_t(d);
    }
    return std::nullopt;
}

// The pointer leads into the object passed in, so it is good only while that object lives and the
// member stays in place. Null covers both a missing key and a value of another kind.
const nlohmann::json* objectAt(const nlohmann::json& object, const char* key) {
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it != object.end() && it->is_object() ? &*it : nullptr;
}

// Follows the same lifetime rule as objectAt. An empty array still gives a pointer, so a caller
// can tell it from a missing one.
const nlohmann::json* arrayAt(const nlohmann::json& object, const char* key) {
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it != object.end() && it->is_array() ? &*it : nullptr;
}

}  // namespace ravelto::bridgejson
