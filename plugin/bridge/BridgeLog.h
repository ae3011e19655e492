#pragma once

// Where the bridge's log lines go: the plug-in's tagged log (raveltoLog) by
// default. Tests install their own sink to look at what was said.

namespace ravelto::bridge {

using BridgeLogSink = void (*)(const char* text);

void bridgeLog(const char* text);
// Printf-style into a fixed buffer of `N` bytes; longer text is cut.
template <unsigned N = 512, typename... Args>
void bridgeLogf(const char* format, Args... args);

// Replaces the sink (nullptr restores the default); returns the previous one.
BridgeLogSink setBridgeLogSink(BridgeLogSink sink);

// The reactor thread must never wait on a log write (a file, the system
// log): every instance's connection waits behind it. On a thread that has
// called deferBridgeLogsOnThisThread(), lines are kept in a small ring
// instead, without waiting, and written out by flushDeferredBridgeLogs() on
// another thread (the bridge session flushes on every tick). A full ring
// drops lines; the next flush says how many.
void deferBridgeLogsOnThisThread();
void flushDeferredBridgeLogs();

}  // namespace ravelto::bridge

#include <cstdio>

template <unsigned N, typename... Args>
void ravelto::bridge::bridgeLogf(const char* format, Args... args) {
    char line[N];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    std::snprintf(line, sizeof line, format, args...);
#pragma GCC diagnostic pop
    bridgeLog(line);
}
