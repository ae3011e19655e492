#pragma once

// Where the bridge's log lines go: the plug-in's tagged log (raveltoLog) by
// default. Tests install their own sink to look at what was said.

namespace ravelto {

using BridgeLogSink = void (*)(const char* text);

void bridgeLog(const char* text);
// Printf-style into a fixed buffer of `N` bytes; longer text is cut.
template <unsigned N = 512, typename... Args>
void bridgeLogf(const char* format, Args... args);

// Replaces the sink (nullptr restores the default); returns the previous one.
BridgeLogSink setBridgeLogSink(BridgeLogSink sink);

}  // namespace ravelto

#include <cstdio>

template <unsigned N, typename... Args>
void ravelto::bridgeLogf(const char* format, Args... args) {
    char line[N];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    std::snprintf(line, sizeof line, format, args...);
#pragma GCC diagnostic pop
    bridgeLog(line);
}
