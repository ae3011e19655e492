#pragma once

// Take ids: the wall-clock milliseconds since the Unix epoch in base 36
// ("0" when not positive), then 4 random base-36 digits. Times from 1973 to
// 2059 give 12 characters.

#include <cstdint>
#include <functional>
#include <string>

namespace ravelto::takes {

inline constexpr const char* kBase36Digits = "0123456789abcdefghijklmnopqrstuvwxyz";

std::string base36(std::int64_t value);

// `randomDigit` yields a uniform value in 0..35.
std::string mintTakeId(std::int64_t wallClockMs, const std::function<int()>& randomDigit);

}  // namespace ravelto::takes
