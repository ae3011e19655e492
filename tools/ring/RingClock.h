// Time for the tools' logic, in milliseconds.
#pragma once

#include <cstdint>
#include <ctime>

namespace ravelto::ring {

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
