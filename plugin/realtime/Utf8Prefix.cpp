/*
 * Steps a byte limit back to the start of the character it would split.
 */
#include "realtime/Utf8Prefix.h"

namespace ravelto::realtime {
namespace {
bool isContinuation(char c) noexcept { return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u; }
}  // namespace

std::size_t utf8PrefixLength(std::string_view text, std::size_t limit) noexcept {
    if (text.size() <= limit)
        return text.size();
    // The size exceeds limit here, so text[limit], the first byte left out, exists.
    std::size_t cut = limit;
    for (int back = 0; back < 3 && cut > 0 && isContinuation(text[cut]); ++back)
        --cut;
    return isContinuation(text[cut]) ? limit : cut;
}

}  // namespace ravelto::realtime
