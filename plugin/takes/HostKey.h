#pragma once

#include <string_view>

namespace ravelto::takes {

// Short, stable names for the hosts the companion knows how to handle
// ("logic", "ableton", "studioone", ...), or "unknown". The returned
// pointers are string literals.

// From the plug-in framework's description of the detected host type
// ("Ableton Live 11", "Steinberg Cubase 10.5", "Unknown"): the first known
// prefix wins.
const char* hostKeyFor(std::string_view hostDescription);

// From the host application's file path, for hosts the framework cannot
// name: Studio One / Studio Pro, FL Studio (and its plug-in bridge) and Luna.
// Case-insensitive; either separator.
const char* hostKeyForPath(std::string_view hostPath);

// The description's key, or the path's when the description gives "unknown".
const char* resolveHostKey(std::string_view hostDescription, std::string_view hostPath);

bool isKnownHostKey(std::string_view hostKey);

}  // namespace ravelto::takes
