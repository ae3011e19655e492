#pragma once

// Where each stem was recording: the stretches of host timeline covered by
// consecutive stem frames that carry the recording bit. A take in the DAW is
// one such stretch on every track, so these are what a take's audio is cut
// from, what STATS reports per stem and what a test compares with the
// regions the DAW wrote. The only record of them in companion-sim.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ravelto::companion_sim {

struct RecordingRun {
    std::int64_t start = 0;        // host position of the first recorded sample
    std::int64_t end = 0;          // one past the last
    std::uint64_t frames = 0;      // stem frames in the run
    std::uint32_t sampleRate = 0;  // of the run's first frame
    std::uint32_t channels = 0;
    std::vector<float> samples;  // interleaved, when audio is kept
};

class RecordingRuns {
public:
    explicit RecordingRuns(bool keepAudio) : keep_(keepAudio) {}

    // One accepted stem frame. `sampleBytes` holds frames × channels
    // little-endian floats. A recording frame that continues the stem's open
    // run (its position is the run's end, same format) extends it; any other
    // recording frame opens a new run, unless the stem already has
    // kMaxRuns; a frame without the bit, or without a host position, closes
    // the open run.
    void note(const std::string& stemId, bool recording, std::int64_t hostPosition, std::uint32_t sampleRate,
              std::uint32_t channels, std::uint32_t frames, const std::uint8_t* sampleBytes);

    const std::map<std::string, std::vector<RecordingRun>>& byStem() const { return runs_; }
    // True while the stem's last run is still growing.
    bool isOpen(const std::string& stemId) const;

    // A peer cannot grow the book without bound: past this many runs a stem's
    // further stretches are not booked (its frames are still counted).
    static constexpr std::size_t kMaxRuns = 256;

    // A cap on kept audio per run (about 20 minutes of stereo at 48 kHz):
    // past it the run keeps counting but stops keeping samples.
    static constexpr std::size_t kMaxKeptSamples = std::size_t(2) * 48'000 * 60 * 20;

private:
    bool keep_;
    std::map<std::string, std::vector<RecordingRun>> runs_;
    std::map<std::string, bool> open_;
};

}  // namespace ravelto::companion_sim
