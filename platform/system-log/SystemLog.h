#pragma once

namespace ravelto::platform {

// Writes one already tagged line to the operating system's log. The Linux
// backend uses syslog; a macOS backend would use the unified log.
void writeSystemLog(const char* line) noexcept;

}  // namespace ravelto::platform
