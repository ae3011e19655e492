/*
 * Converts command-line text to numbers and numbers back to text, answering refused text with
 * nullopt. parseMidiId narrows what parseInteger returns, while parseDecimal leaves the digits to
 * from_chars. No state is kept between calls.
 */
#include "daw/NumberArgs.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace ravelto::daw {

std::optional<std::int64_t> parseInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    // Accumulate towards the negative side, which has room for INT64_MIN.
    std::int64_t value = 0;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        // Division truncates towards zero, so this refuses exactly the values whose next step
        // would pass kMin. At value -922337203685477580 the digit 8 is accepted and gives kMin,
        // while 9 is refused.
        if (value < (kMin + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // INT64_MIN has no positive counterpart, so 9223372036854775808 without a minus is refused
        // before the negation could overflow.
        if (value == kMin)
            return std::nullopt;
        value = -value;
    }
    return value;
}

std::optional<double> parseDecimal(std::string_view text) {
    // One optional sign: from_chars takes a minus itself but not a plus.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '+' || text.front() == '-'))
            return std::nullopt;
    }
    if (text.empty())
        return std::nullopt;
    double value = 0.0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // from_chars stops at the first character it cannot use, so "1.5x" fails the end check; it
    // does accept "inf" and "nan", which isfinite refuses.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<std::int32_t> parseMidiId(std::string_view text) {
    const auto value = parseInteger(text);
    if (!value || *value <= 0 || *value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(*value);
}

std::string shortestDecimal(double value) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc())
        return "0.0";
    std::string text(buffer, end);
    // The n in the set matches "inf" and "nan", so ".0" is added only to plain digits such as 12.
    if (text.find_first_of(".eEn") == std::string::npos)
        text += ".0";
    return text;
}

}  // namespace ravelto::daw
