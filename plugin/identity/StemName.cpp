/*
 * Cleans names for display and picks the one to show. Each candidate is cleaned before it is
 * judged empty, so a name of blanks or control bytes gives way to the next choice.
 */
#include "identity/StemName.h"

namespace ravelto::identity {

namespace {
constexpr bool isContinuationByte(unsigned char byte) { return byte >= 128 && byte <= 191; }
constexpr bool isLeadByte(unsigned char byte) { return byte >= 192; }
}  // namespace

std::string sanitizeStemName(std::string_view name) {
    std::string kept;
    kept.reserve(name.size());
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 32 || byte == 127)
            continue;
        kept.push_back(c);
    }

    // Trimming follows the removal of control bytes, so spaces that stood behind a leading tab go
    // too.
    std::size_t begin = 0;
    std::size_t end = kept.size();
    while (begin < end && kept[begin] == ' ')
        ++begin;
    while (end > begin && kept[end - 1] == ' ')
        --end;
    if (begin == end)
        return {};
    std::string result = kept.substr(begin, end - begin);

    if (result.size() > kStemNameMaxBytes) {
        result.resize(kStemNameMaxBytes);
        // Takes off the last character's continuation bytes, then its lead byte. With 62 letters,
        // a two-byte character and "b", the cut leaves 64 bytes and this leaves 62.
        while (!result.empty() && isContinuationByte(static_cast<unsigned char>(result.back())))
            result.pop_back();
        if (!result.empty() && isLeadByte(static_cast<unsigned char>(result.back())))
            result.pop_back();
    }
    return result;
}

std::string resolveStemName(bool masterRecord, bool onMasterBus, std::string_view stemName,
                            std::string_view trackName) {
    std::string chosen = sanitizeStemName(stemName);
    if (!chosen.empty())
        return chosen;
    if (masterRecord && onMasterBus)
        return "Master";
    chosen = sanitizeStemName(trackName);
    if (!chosen.empty())
        return chosen;
    return "Track";
}

}  // namespace ravelto::identity
