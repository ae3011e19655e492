/*
 * Precomputes one period of a sine for each track and channel, then answers reads, fills and
 * comparisons from those tables. They all find their table through period and their place in it
 * through phaseOf, so they agree exactly on the value at a position.
 */
#include "test-host/TestSignal.h"

#include <cmath>
#include <numbers>
#include <numeric>

namespace ravelto::test_host {

namespace {

constexpr std::int64_t kTimeBase = 48'000;

}  // namespace

TestSignal::TestSignal(int tracks, int channels) : channelCount_(channels) {
    for (int track = 0; track < tracks; ++track)
        for (int channel = 0; channel < channels; ++channel) {
            const std::int64_t hertz = 220 * (track + 1) + 110 * channel;
            // The shortest run holding whole cycles: 220 Hz shares a divisor of 20 with the time
            // base, giving 2400 samples and 11 cycles.
            const std::int64_t length = kTimeBase / std::gcd(hertz, kTimeBase);
            std::vector<float> values(std::size_t(length), 0.0f);
            for (std::int64_t n = 0; n < length; ++n)
                values[std::size_t(n)] =
                    0.25f * float(std::sin(2.0 * std::numbers::pi * double(hertz * n) / double(kTimeBase)));
            periods_.push_back(std::move(values));
        }
}

// Track and channel must lie within the constructor's counts. With two channels, track 1 channel 1
// is table 3.
const std::vector<float>& TestSignal::period(int channel, int track) const {
    return periods_[std::size_t(track * channelCount_ + channel)];
}

std::size_t TestSignal::phaseOf(std::int64_t sample, std::size_t length) {
    const std::int64_t n = std::int64_t(length);
    // The remainder of a negative position is negative, so n is added: -1 in a 2400-sample period
    // gives 2399.
    return std::size_t(((sample % n) + n) % n);
}

float TestSignal::at(std::int64_t sample, int channel, int track) const {
    const auto& values = period(channel, track);
    return values[phaseOf(sample, values.size())];
}

void TestSignal::fill(float* out, std::int64_t from, int count, int channel, int track) const {
    const auto& values = period(channel, track);
    std::size_t phase = phaseOf(from, values.size());
    for (int i = 0; i < count; ++i) {
        out[i] = values[phase];
        if (++phase == values.size())
            phase = 0;
    }
}

bool TestSignal::matches(const float* data, std::int64_t from, int count, int channel, int track) const {
    const auto& values = period(channel, track);
    std::size_t phase = phaseOf(from, values.size());
    for (int i = 0; i < count; ++i) {
        // Exact comparison on purpose: a change of gain or a rounding step counts as a mismatch.
        if (data[i] != values[phase])
            return false;
        if (++phase == values.size())
            phase = 0;
    }
    return true;
}

}  // namespace ravelto::test_host
