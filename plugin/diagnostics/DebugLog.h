#pragma once

#include <cstdarg>
#include <cstdio>

#include "diagnostics/RotatingLog.h"

namespace ravelto::diagnostics {

// The process-wide debug file "/tmp/ravelto-debug.log", created on first use
// and never destroyed, so lines written during static destruction still land.
RotatingLog& pluginLog();

// Sends the process-wide log to `path` instead of the shared file, so a test
// can read a log of its own. Only before the first line is logged in the
// process (later calls return false and change nothing).
bool redirectPluginLogBeforeFirstUse(const char* path);

// Formats "HH:MM:SS " + the message + newline and appends it to `log`. The
// common case formats into a stack buffer; longer lines take one heap buffer
// and are never truncated.
void logLineTo(RotatingLog& log, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logLineToV(RotatingLog& log, const char* format, va_list args);

// Verbose diagnostics: RV_PLUGIN_LOG_VERBOSE starting with '1', or failing
// that the marker file. Evaluated at every call so touching the marker takes
// effect without restarting the host.
bool verboseLogging();
bool verboseLogging(const char* envValue, const char* markerPath);

}  // namespace ravelto::diagnostics

// The tagged line: system log and debug file, both "[Ravelto] <text>".
extern "C" void raveltoLog(const char* text);

// A file-only, printf-style line (bulk dumps that should not flood syslog).
void fileLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// raveltoLog with printf formatting into a fixed buffer of N bytes (longer
// text is cut), the way the plug-in's call sites format their messages.
template <unsigned N = 512, typename... Args>
void raveltoLogf(const char* format, Args... args) {
    char line[N];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    std::snprintf(line, sizeof line, format, args...);
#pragma GCC diagnostic pop
    raveltoLog(line);
}
