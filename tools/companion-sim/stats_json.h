#pragma once

#include <string>
#include <vector>

#include "sim_state.h"

namespace companion_sim {

struct ConnectionSummary {
    int id = 0;
    bool open = false;
    bool reading = true;
    std::string instanceUid;
    unsigned long long bytesIn = 0;
    unsigned long long stemFrames = 0;
    unsigned long long controlMessages = 0;
};

// One compact JSON line with every counter, per-stem statistics and the
// connections.
std::string statsJson(const SimState& state, const std::vector<ConnectionSummary>& connections);

}  // namespace companion_sim
