#pragma once

// Where each stem was recording: the stretches of host timeline covered by
// consecutive stem frames that carry the recording bit, and when they came.
// A take in the DAW is one such stretch on every track (a loop take one per
// lap), so these are what a take's audio is cut from, what STATS reports per
// stem and what a test compares with the regions the DAW wrote. The only
// record of them in companion-sim.
//
// Which take a stretch belongs to is decided by when it arrived, not by where
// it lies on the timeline (a redo over the same bars lies where the first
// pass did), so each stretch keeps its arrival times on the clock the take
// edges are booked on, and a bound on when its audio was made.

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

    long long firstArrivalMs = 0;  // when its first and last frame arrived
    long long lastArrivalMs = 0;
    // Its first frame was made no later than this: its arrival, or earlier
    // once later frames of the stem show it came late (how, at tighten() in
    // RecordingRuns.cpp).
    long long madeByMs = 0;
    // The recording bit never went off since the stem's previous run: a loop
    // lap (the position jumped back), or a split by a change of format or
    // position within one pass. False after a frame without the bit, and
    // after sequence numbers were skipped (what went missing may have been
    // such a frame).
    bool followsOn = false;

    double streamMsAtStart = 0;  // the stem's audio, in ms, that arrived before the first frame
};

// One accepted stem frame, as far as the book cares.
struct RecordingFrame {
    bool recording = false;
    std::int64_t hostPosition = -1;  // -1: the frame carries no host position
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;
    std::uint32_t frames = 0;
    const std::uint8_t* sampleBytes = nullptr;  // frames × channels little-endian floats, or nothing
    long long arrivalMs = 0;                    // companion-sim's clock, the one take edges are booked on
    bool afterSkip = false;  // sequence numbers were skipped right before it, or it came out of order
};

class RecordingRuns {
public:
    explicit RecordingRuns(bool keepAudio) : keep_(keepAudio) {}

    // A recording frame that continues the stem's open run (its position is
    // the run's end, same format) extends it; any other recording frame opens
    // a new run, unless the stem already has kMaxRuns; a frame without the
    // bit, or without a host position, closes the open run. Every frame,
    // recording or not, tightens the made-by bounds of the stem's recent runs.
    void note(const std::string& stemId, const RecordingFrame& frame);

    const std::map<std::string, std::vector<RecordingRun>>& byStem() const { return runs_; }
    // True while the stem's last run is still growing.
    bool isOpen(const std::string& stemId) const;

    // A peer cannot grow the book without bound: past this many runs a stem's
    // further stretches are not booked (its frames are still counted).
    static constexpr std::size_t kMaxRuns = 256;

    // A cap on kept audio per run (about 20 minutes of stereo at 48 kHz):
    // past it the run keeps counting but stops keeping samples.
    static constexpr std::size_t kMaxKeptSamples = std::size_t(2) * 48'000 * 60 * 20;

    // How late a frame can be. The plug-in holds a stem's frames in its lane
    // while the connection is down and sends them after the redial; the lane
    // holds 24 s of audio, so a frame that comes later than this was made
    // later than it says, or never. It also bounds how far a made-by bound
    // reaches back, so a host that ran faster than real time, a clock drift
    // or a nonsense sample rate moves it by no more.
    static constexpr long long kLateWindowMs = 30'000;

private:
    struct StemState {
        bool open = false;           // the last run is still growing
        bool lastRecording = false;  // the stem's last frame carried the recording bit
        double streamMs = 0;         // audio of every frame of the stem so far
    };

    bool keep_;
    std::map<std::string, std::vector<RecordingRun>> runs_;
    std::map<std::string, StemState> stems_;
};

}  // namespace ravelto::companion_sim
