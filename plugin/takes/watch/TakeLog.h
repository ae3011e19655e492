#pragma once

// Where the take objects write their lines: the tagged log (system log and
// debug file, "[Ravelto] ...") or the debug file alone (bulk dumps). Tests
// hand in a recorder instead of the process logs.

#include <cstdio>

namespace ravelto::takes {

class TakeLog {
public:
    virtual ~TakeLog() = default;
    virtual void line(const char* text) = 0;
    virtual void fileOnly(const char* text) = 0;
    // Verbose diagnostics are on (full user-interface dumps every time).
    virtual bool verbose() = 0;
};

// The process logs.
TakeLog& processTakeLog();

// printf into a fixed buffer of N bytes (longer text is cut); returns the
// length the whole line needed.
template <unsigned N, typename... Args>
int formatLine(char (&buffer)[N], const char* format, Args... args) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    return std::snprintf(buffer, N, format, args...);
#pragma GCC diagnostic pop
}

template <unsigned N, typename... Args>
int logLine(TakeLog& log, const char* format, Args... args) {
    char buffer[N];
    const int needed = formatLine(buffer, format, args...);
    log.line(buffer);
    return needed;
}

template <unsigned N, typename... Args>
void logFileOnly(TakeLog& log, const char* format, Args... args) {
    char buffer[N];
    formatLine(buffer, format, args...);
    log.fileOnly(buffer);
}

}  // namespace ravelto::takes
