// Where the tools' text lines go. The logic formats each line into a fixed
// buffer and hands it to a sink; the programs write it to a stream, the tests
// keep it.
#pragma once

#include <cstdarg>
#include <cstdio>

namespace ravelto::ring {

class LineSink {
public:
    virtual ~LineSink() = default;
    // One complete line without its newline.
    virtual void line(const char* text) = 0;
};

// Formats one line (cut at 1023 bytes) and hands it to the sink.
__attribute__((format(printf, 2, 3))) inline void emitLine(LineSink& sink, const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    sink.line(buffer);
}

}  // namespace ravelto::ring
