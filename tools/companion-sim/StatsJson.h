/*
 * Declares the plain per-connection record and the function that renders it, together with the
 * simulator's state, as text for reporting.
 */
#pragma once

#include <string>
#include <vector>

#include "companion-sim/SimState.h"

namespace ravelto::companion_sim {

// The defaults describe a connection that is not open and has delivered nothing yet.
struct ConnectionSummary {
    int id = 0;
    bool open = false;
    bool reading = true;
    std::string instanceUid;
    unsigned long long bytesIn = 0;
    unsigned long long stemFrames = 0;
    unsigned long long controlMessages = 0;
    std::string role, trackName, stemName, takeCase, format;
    unsigned long long hellos = 0, badHellos = 0, heartbeats = 0, badHeartbeats = 0;
    long long maxHeartbeatGapMs = 0;
    bool lastAlive = false;
};

// One compact JSON line with every counter, per-stem statistics and the
// connections.
std::string statsJson(const SimState& state, const std::vector<ConnectionSummary>& connections);

}  // namespace ravelto::companion_sim
