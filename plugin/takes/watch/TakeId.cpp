/*
 * Turns a clock reading and four random digits into a take id.
 */
#include "takes/watch/TakeId.h"

#include <algorithm>

namespace ravelto::takes {

std::string base36(std::int64_t value) {
    if (value <= 0)
        return "0";
    std::string out;
    // Digits come out lowest first, hence the reverse: 71 yields 'z', then '1', and becomes "1z".
    for (auto v = std::uint64_t(value); v != 0; v /= 36)
        out.push_back(kBase36Digits[v % 36]);
    std::reverse(out.begin(), out.end());
    return out;
}

std::string mintTakeId(std::int64_t wallClockMs, const std::function<int()>& randomDigit) {
    std::string id = base36(wallClockMs);
    // The clamp keeps a digit outside 0..35 from indexing past the table.
    for (int i = 0; i < 4; ++i)
        id.push_back(kBase36Digits[std::clamp(randomDigit(), 0, 35)]);
    return id;
}

}  // namespace ravelto::takes
