#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ravelto::takes {

// Host names go into log lines and JSON the companion displays: only the
// printable ASCII characters (32 to 126) are kept, at most `maxChars`.
std::string printableAscii(std::string_view text, std::size_t maxChars);

inline constexpr std::size_t kHostNameMaxChars = 64;

// The "host" the bridge hello shows: the framework's description of the host;
// when that is empty or "Unknown" and the host application's path names a
// host we know, the path's file name without its extension instead. Printable
// ASCII only, at most 64 characters.
std::string helloHostName(std::string_view hostDescription, std::string_view hostPath);

}  // namespace ravelto::takes
