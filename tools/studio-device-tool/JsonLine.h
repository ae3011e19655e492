#pragma once
// Pieces of the one JSON line studio-device-tool prints.

#include <string>
#include <string_view>

namespace ravelto::studio {

// A string value's text between its quotes: `"` and `\` get a backslash and
// a line feed becomes \n. Other control characters become \u00XX, and each
// byte that does not belong to valid UTF-8 becomes U+FFFD, so that the line
// stays one valid JSON object whatever a device is called or whatever bytes
// a command line holds.
std::string escapeJson(std::string_view text);

// printf into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace ravelto::studio
