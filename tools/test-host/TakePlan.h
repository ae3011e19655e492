#pragma once

// A transport that records takes the way DAWs do, block by block: parked
// and rolled into recording, a punch point with a count-in before it, and a
// punch in while rolling. The host steps through it in real time so the
// plug-ins' ticks see each pass.

#include <cstdint>
#include <string>
#include <vector>

namespace ravelto::test_host {

// One stretch of blocks with the same transport state.
struct TransportStep {
    int blocks = 0;
    bool playing = false;
    bool recording = false;
    std::int64_t jumpTo = -1;  // >= 0: the position at the first block of the step
};

// Where one pass recorded: the host says recording over [flagFrom, flagTo);
// the take's audio starts at `punch` (after a count-in, the punch point).
struct TakePass {
    std::string kind;  // "parked", "countin" or "punch"
    std::int64_t punch = 0;
    std::int64_t flagFrom = 0;
    std::int64_t flagTo = 0;
};

struct TakePlan {
    std::vector<TransportStep> steps;
    std::vector<TakePass> passes;
    int totalBlocks() const;
};

// Kinds, in order: "parked", "countin", "punch"; after each pass the
// transport stays parked for `settleSeconds`. Empty `error` when usable.
TakePlan makeTakePlan(const std::vector<std::string>& kinds, double sampleRate, int blockSize, std::string& error,
                      double settleSeconds = 3.0);

}  // namespace ravelto::test_host
