#pragma once

#include <cstdint>
#include <vector>

namespace ravelto::test_host {

// What the headless host feeds each track: a sine of 220 Hz × (track + 1)
// plus 110 Hz per channel, at a quarter of full scale, on a 48 kHz time
// base. Distinct per track and channel so crossed wires would show.
//
// Every frequency is a multiple of 110 Hz, so each sine repeats exactly
// after at most 4,800 samples: one period per track and channel is computed
// once and read from then on. A 64-track session would otherwise spend a
// sixth of a core in sin() alone, which is the host's cost, not the
// plug-in's. Tests that check what arrived use the same tables, so the
// samples match bit for bit.
class TestSignal {
public:
    TestSignal(int tracks, int channels);

    float at(std::int64_t sample, int channel, int track) const;
    // `count` samples from `from` into `out`.
    void fill(float* out, std::int64_t from, int count, int channel, int track) const;
    // Whether `data` holds exactly `count` samples from `from`.
    bool matches(const float* data, std::int64_t from, int count, int channel, int track) const;

private:
    const std::vector<float>& period(int channel, int track) const;
    static std::size_t phaseOf(std::int64_t sample, std::size_t length);

    int channelCount_;
    std::vector<std::vector<float>> periods_;  // track-major, one per channel
};

}  // namespace ravelto::test_host
