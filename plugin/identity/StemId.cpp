/*
 * Builds a stem id in two steps: one function picks the base, the other joins it to the random
 * suffix. The suffix is measured first and the base gets the room that is left.
 */
#include "identity/StemId.h"

#include <algorithm>
#include <cstring>

#include "identity/Utf8Cut.h"

namespace ravelto::identity {

std::string_view stemIdBase(bool onMasterBus, std::string_view trackName) {
    if (onMasterBus)
        return "master";
    if (trackName.empty())
        return "Track";
    return trackName;
}

std::size_t makeStemId(std::string_view base, std::string_view randomChars, std::span<char, kStemIdMaxBytes> out) {
    const std::string_view suffix = randomChars.substr(0, std::min(randomChars.size(), kStemIdRandomChars));
    // With four random characters this is 64 - 1 - 4 = 59 bytes; a shorter suffix leaves more.
    const std::size_t baseRoom = kStemIdMaxBytes - 1 - suffix.size();
    const std::size_t baseBytes = utf8PrefixLength(base, baseRoom);

    std::size_t length = 0;
    if (baseBytes > 0)
        std::memcpy(out.data(), base.data(), baseBytes);
    length += baseBytes;
    out[length++] = '#';
    if (!suffix.empty())
        std::memcpy(out.data() + length, suffix.data(), suffix.size());
    length += suffix.size();
    return length;
}

}  // namespace ravelto::identity
