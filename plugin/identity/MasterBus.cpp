/*
 * Matches a cleaned copy of the track name against a fixed list first, and then against the
 * numbered form. Both steps need the trimmed, lower-case text, so the cleaning comes first.
 */
#include "identity/MasterBus.h"

#include <algorithm>
#include <array>
#include <string>

namespace ravelto::identity {
namespace {

bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

bool isMasterBusName(std::string_view name) {
    while (!name.empty() && isTrimmed(name.front()))
        name.remove_prefix(1);
    while (!name.empty() && isTrimmed(name.back()))
        name.remove_suffix(1);

    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');

    static constexpr std::array<std::string_view, 5> kNames = {"main", "master", "main out", "stereo out",
                                                               "mixer master"};
    if (std::find(kNames.begin(), kNames.end(), lower) != kNames.end())
        return true;

    constexpr std::string_view kNumbered = "master ";
    // Eight bytes are the seven of the prefix and at least one digit. all_of is true for an empty
    // range, so the length has to be checked before it: "master 2" passes, "master 2b" does not.
    if (lower.size() < 8 || lower.compare(0, kNumbered.size(), kNumbered) != 0)
        return false;
    return std::all_of(lower.begin() + long(kNumbered.size()), lower.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace ravelto::identity
