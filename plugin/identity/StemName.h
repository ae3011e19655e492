#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ravelto::identity {

// Longest stem name, in bytes, that goes into the hello and the editor.
inline constexpr std::size_t kStemNameMaxBytes = 64;

// Cleans a user or host name for display to collaborators: drops control
// bytes (below 32, and 127) without putting anything in their place, trims
// spaces at both ends and keeps at most 64 bytes. When the 64-byte cut
// happens, the trailing UTF-8 character (complete or not) is given up, so
// the result never ends in a partial character.
std::string sanitizeStemName(std::string_view name);

// The name shown and sent for a stem. The master bus in master-record mode
// is the session's mix: its fallback is "Master". Everywhere else the user's
// stem name wins, then the host's track name, then "Track".
std::string resolveStemName(bool masterRecord, bool onMasterBus, std::string_view stemName, std::string_view trackName);

}  // namespace ravelto::identity
