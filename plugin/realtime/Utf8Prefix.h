#pragma once

#include <cstddef>
#include <string_view>

namespace ravelto::realtime {

// The length of the longest prefix of `text` that is at most `limit` bytes
// and does not end inside a UTF-8 sequence. A cut never backs over more than
// three continuation bytes (the longest tail of a character); text that is not
// UTF-8 there is cut at `limit` exactly.
//
// Any thread; real-time safe (reads at most four bytes, no allocation).
std::size_t utf8PrefixLength(std::string_view text, std::size_t limit) noexcept;

}  // namespace ravelto::realtime
