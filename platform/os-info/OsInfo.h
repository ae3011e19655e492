#pragma once
// The running operating system's name and version for diagnostic lines.

#include <string>
#include <string_view>

namespace ravelto::platform {

struct OsVersion {
    std::string name;     // e.g. "macOS", "Debian GNU/Linux"
    std::string version;  // e.g. "14.5", "12"; "unknown" when unreadable
};

OsVersion operatingSystemVersion();

// Reads NAME and VERSION_ID from the text of an os-release file (shell-style
// KEY=value lines, values optionally quoted). Missing keys stay empty.
OsVersion parseOsRelease(std::string_view text);

}  // namespace ravelto::platform
