#pragma once

// Saving and restoring one instance's state through the narrow view the
// instance gives of itself, so the whole path (bytes, rules, messages) is
// tested with a fake instance. The processor's getStateInformation and
// setStateInformation only forward here (message thread).

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "state/RestoreRules.h"
#include "state/SavedState.h"

namespace ravelto::state {

class StateHost {
public:
    virtual ~StateHost() = default;
    // What a save writes.
    virtual SavedState currentState() = 0;
    // The instance as a restore finds it, taken once at its start.
    virtual RestoreTarget restoreTarget() = 0;
    // Applies every change of the plan at once: names, server, the slot claim,
    // role fields (atomically), identity, and marks the state restored.
    virtual void applyRestore(const RestorePlan& plan) = 0;
    virtual void log(const std::string& line) = 0;
};

std::vector<std::uint8_t> saveInstanceState(StateHost& host);

// False when the bytes hold no state (nothing is changed).
bool restoreInstanceState(StateHost& host, std::span<const std::uint8_t> bytes);

}  // namespace ravelto::state
