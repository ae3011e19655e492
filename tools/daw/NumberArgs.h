#pragma once
// Strict parsing of numbers from the command line: the whole argument must
// be the number, with no spaces, no hexadecimal and no trailing text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ravelto::daw {

// Decimal digits with an optional leading + or -, within the 64-bit range.
std::optional<std::int64_t> parseInteger(std::string_view text);

// A finite decimal number (optionally signed, optionally with a fraction and
// an exponent). "nan", "inf" and hexadecimal forms are not numbers here.
std::optional<double> parseDecimal(std::string_view text);

// A MIDI unique id: a decimal 32-bit signed integer above 0.
std::optional<std::int32_t> parseMidiId(std::string_view text);

// The shortest decimal text that reads back as the same double, always with
// a decimal point or exponent ("0.0", "12.5", "1e+22").
std::string shortestDecimal(double value);

}  // namespace ravelto::daw
