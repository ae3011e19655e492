// Where the tools' text lines go. The logic formats each line into a fixed
// buffer and hands it to a sink; the programs write it to a stream, the tests
// keep it.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>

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

// Milliseconds on the monotonic clock; an interface so the logic can be
// driven by a fake clock in tests.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::uint64_t nowMs() = 0;
};

class MonotonicClock final : public Clock {
 public:
  std::uint64_t nowMs() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
  }
};

}  // namespace ravelto::ring
