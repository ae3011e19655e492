/*
 * Formats timestamped log lines and passes them to the one RotatingLog of the process. The public
 * entry points end in logLineToV, which builds the whole line in memory so that it reaches the log
 * in a single call. The log object is made on first use, and its path can be changed only before
 * that.
 */
#include "diagnostics/DebugLog.h"

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "platform/system-log/SystemLog.h"

namespace ravelto::diagnostics {
namespace {
constexpr const char* kDebugLogPath = "/tmp/ravelto-debug.log";
constexpr const char* kVerboseMarkerPath = "/tmp/ravelto-debug.verbose";
constexpr int kStackLine = 2048;
}  // namespace

namespace {
std::mutex gRedirectMutex;
std::string* gRedirectPath = nullptr;  // leaked with the log it names
bool gLogCreated = false;
}  // namespace

RotatingLog& pluginLog() {
    // Deliberately leaked: destruction order at process exit must not matter.
    static RotatingLog* const log = [] {
        // The path is read and gLogCreated set under one lock, so a redirect either takes effect
        // in full or is refused.
        std::lock_guard lock(gRedirectMutex);
        gLogCreated = true;
        return new RotatingLog(gRedirectPath != nullptr ? *gRedirectPath : std::string(kDebugLogPath));
    }();
    return *log;
}

bool redirectPluginLogBeforeFirstUse(const char* path) {
    std::lock_guard lock(gRedirectMutex);
    if (gLogCreated || path == nullptr)
        return false;
    // A second redirect before first use replaces the first; no log holds the old path yet.
    delete gRedirectPath;
    gRedirectPath = new std::string(path);
    return true;
}

void logLineToV(RotatingLog& log, const char* format, va_list args) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);

    char line[kStackLine];
    const int prefix = std::snprintf(line, sizeof line, "%02d:%02d:%02d ", local.tm_hour, local.tm_min, local.tm_sec);
    if (prefix < 0)
        return;

    // The first vsnprintf uses up args, so formatting a long line a second time needs its own
    // copy.
    va_list again;
    va_copy(again, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int message = std::vsnprintf(line + prefix, sizeof line - std::size_t(prefix), format, args);
    if (message < 0) {
        va_end(again);
        return;
    }
    const std::size_t total = std::size_t(prefix) + std::size_t(message);
    // vsnprintf returns the full length even when the text was cut, so total shows whether the
    // line fits. Up to 2046 characters leave room for the newline in the 2048-byte buffer.
    if (total <= kStackLine - 2) {
        line[total] = '\n';
        log.writeLine(line, total + 1);
    } else {
        // If memory is short the line is dropped, because a log call should not throw.
        std::unique_ptr<char[]> big(new (std::nothrow) char[total + 2]);
        if (big) {
            std::memcpy(big.get(), line, std::size_t(prefix));
            // The terminator lands at index total, where the newline then replaces it.
            if (std::vsnprintf(big.get() + prefix, std::size_t(message) + 1, format, again) >= 0) {
                big[total] = '\n';
                log.writeLine(big.get(), total + 1);
            }
        }
    }
#pragma GCC diagnostic pop
    va_end(again);
}

void logLineTo(RotatingLog& log, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logLineToV(log, format, args);
    va_end(args);
}

// Only a leading '1' decides by itself: with "0" in the variable, an existing marker file still
// turns verbose logging on.
bool verboseLogging(const char* envValue, const char* markerPath) {
    if (envValue != nullptr && envValue[0] == '1')
        return true;
    return markerPath != nullptr && ::access(markerPath, F_OK) == 0;
}

bool verboseLogging() { return verboseLogging(std::getenv("RV_PLUGIN_LOG_VERBOSE"), kVerboseMarkerPath); }

}  // namespace ravelto::diagnostics

extern "C" void raveltoLog(const char* text) {
    char tagged[2048];
    // The text is passed as an argument, not as the format, so percent signs in it print as they
    // are. The system log copy is cut at 2047 characters; the file gets the full text.
    std::snprintf(tagged, sizeof tagged, "[Ravelto] %s", text);
    ravelto::platform::writeSystemLog(tagged);
    ravelto::diagnostics::logLineTo(ravelto::diagnostics::pluginLog(), "[Ravelto] %s", text);
}

void fileLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    ravelto::diagnostics::logLineToV(ravelto::diagnostics::pluginLog(), format, args);
    va_end(args);
}
