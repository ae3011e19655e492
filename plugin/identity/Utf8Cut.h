#pragma once

#include <cstddef>
#include <string_view>

namespace ravelto::identity {

// The longest prefix of `text` that is at most `maxBytes` long and does not
// end inside a multi-byte UTF-8 character. Only a character that the limit
// would split is given up; bytes that are not valid UTF-8 are treated as
// single characters once three continuation bytes have been stepped over.
std::size_t utf8PrefixLength(std::string_view text, std::size_t maxBytes);

}  // namespace ravelto::identity
