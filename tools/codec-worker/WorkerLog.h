#pragma once
// Diagnostic lines on standard error, each tagged with the worker's name.

#include <cstdint>
#include <cstdio>
#include <string>

namespace ravelto::codec_worker {

// Formats one line after the "[codec-worker] " tag and ends it with a newline.
void workerLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where the lines go; standard error unless a harness redirects them.
void setWorkerLogStream(std::FILE* stream);

// A status as its four characters, most significant byte first, with
// unprintable bytes shown as '?'.
std::string fourCharText(std::int32_t status);

}  // namespace ravelto::codec_worker
