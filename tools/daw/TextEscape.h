#pragma once
// Escaping of outside text (file names, track names, application names) for
// the two languages the tools write: JSON string values in take descriptions
// and AppleScript string literals in the scripts they run. Text that is not
// valid UTF-8 has each bad byte replaced by U+FFFD first, so that what is
// written is always valid UTF-8.

#include <string>
#include <string_view>

namespace ravelto::daw {

std::string repairUtf8(std::string_view text);

// A JSON string value without its quotes: `"` and `\` get a backslash; line
// feed, carriage return and tab become \n, \r and \t; a carriage return
// followed by a line feed becomes \u000a; any other character below U+0020
// becomes \u and four lowercase hexadecimal digits.
std::string escapeDescriptionString(std::string_view text);

// A complete AppleScript string literal, quotes included, whose value is the
// text: `"` and `\` get a backslash; line feed, carriage return and tab
// become \n, \r and \t; other control characters become spaces. Whatever the
// text holds, it cannot end the literal, so it cannot change what the script
// does.
std::string appleScriptLiteral(std::string_view text);

}  // namespace ravelto::daw
