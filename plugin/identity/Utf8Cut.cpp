#include "identity/Utf8Cut.h"

namespace ravelto::identity {

namespace {
constexpr bool isContinuationByte(unsigned char byte) { return (byte & 0xC0) == 0x80; }
}  // namespace

std::size_t utf8PrefixLength(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes)
        return text.size();
    std::size_t cut = maxBytes;
    // A UTF-8 character has at most three continuation bytes; stepping back
    // further would only eat into malformed text.
    for (int stepped = 0; stepped < 3 && cut > 0 && isContinuationByte(static_cast<unsigned char>(text[cut]));
         ++stepped)
        --cut;
    if (isContinuationByte(static_cast<unsigned char>(text[cut])))
        return maxBytes;
    return cut;
}

}  // namespace ravelto::identity
