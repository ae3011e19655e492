/*
 * Formats the worker's diagnostic lines into a fixed buffer and writes them, flushed, to a
 * replaceable stream, and renders status codes as four characters.
 */
#include "codec-worker/WorkerLog.h"

#include <cstdarg>
#include <cstdio>

namespace ravelto::codec_worker {
namespace {

std::FILE* gLogStream = nullptr;  // null: standard error

}  // namespace

void setWorkerLogStream(std::FILE* stream) { gLogStream = stream; }

void workerLog(const char* format, ...) {
    // Longer text is cut to 1023 characters; vsnprintf still terminates it, so the newline follows
    // as usual.
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // One write per line keeps lines whole when stderr is shared.
    std::FILE* out = gLogStream != nullptr ? gLogStream : stderr;
    std::fprintf(out, "[codec-worker] %s\n", line);
    std::fflush(out);
}

std::string fourCharText(std::int32_t status) {
    const auto code = static_cast<std::uint32_t>(status);
    std::string text(4, '?');
    for (int i = 0; i < 4; ++i) {
        // The shifts run 24, 16, 8, 0, so 0x666D7401 gives "fmt?".
        const auto byte = static_cast<unsigned char>(code >> (24 - 8 * i));
        if (byte >= 0x20 && byte <= 0x7E)
            text[std::size_t(i)] = static_cast<char>(byte);
    }
    return text;
}

}  // namespace ravelto::codec_worker
