// The simulated virtual audio driver: the consumer of the audio-in ring and
// the producer of the audio-out ring, moving the heads exactly as the real
// driver does. Pure logic over mapped segments; the program around it does
// the clocking and the commands.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "ring/RingLayout.h"

namespace ravelto::ring::sim {

// What the driver writes into audio-out.
enum class Signal {
    Counter,  // sample c of the n-th frame written is n * 66 + c (u32): order and gaps are checkable
    Silence,  // all zero
    Sine,     // a 440 Hz float32 sine on every channel
};

std::optional<Signal> parseSignal(const char* text);

struct SimCounters {
    std::uint64_t consumedIn = 0;   // frames taken out of audio-in
    std::uint64_t producedOut = 0;  // frames written into audio-out
    std::uint64_t skippedOut = 0;   // frames that did not fit audio-out (the real driver drops them too)
};

class SimEngine {
public:
    using Capture = std::function<void(const std::uint8_t* frames, std::uint32_t count)>;

    SimEngine(std::optional<RingView> in, std::optional<RingView> out, Signal signal);

    // Takes up to `maxFrames` frames out of audio-in, handing them to
    // `capture` when set. Returns how many were taken.
    std::uint32_t consume(std::uint32_t maxFrames, const Capture& capture);

    // Writes `frames` frames into audio-out; what does not fit is skipped
    // (and not numbered, so a Counter signal stays continuous in the ring).
    // Returns how many were written.
    std::uint32_t produce(std::uint32_t frames);

    // Writes only what fits, up to `maxFrames`, without counting the rest as
    // skipped: the "as fast as possible" mode keeps the ring full.
    std::uint32_t produceWhatFits(std::uint32_t maxFrames);

    void stampOut(std::uint8_t version);

    std::uint32_t inOccupancy() const;
    std::uint32_t outOccupancy() const;
    const SimCounters& counters() const { return counters_; }

private:
    void fillSignal(std::uint8_t* frames, std::uint32_t count);

    std::optional<RingView> in_;
    std::optional<RingView> out_;
    Signal signal_;
    SimCounters counters_;
    std::vector<std::uint8_t> scratch_;
};

}  // namespace ravelto::ring::sim
