#pragma once

// The rules that turn a saved state into changes of a running instance,
// without touching it: a restore never flips the role of an instance that is
// already live, the hidden Receive role comes back as Send, and a track name
// the host already gave wins over the saved one. The processor applies the
// plan in one go, so an instance is never left half-restored.

#include <cstdint>
#include <string>
#include <vector>

#include "model/Role.h"
#include "state/SavedState.h"

namespace ravelto::state {

// The instance as the restore finds it.
struct RestoreTarget {
    const void* instance = nullptr;  // for the log lines only
    // Built a stem frame, or a state was applied before.
    bool live = false;
    bool hostTrackNameSeen = false;
    std::string trackName;
    bool onMasterBus = false;
    model::Role roleUser = model::Role::Send;
    std::int32_t roleSource = 0;
    bool masterRecord = false;
};

struct RestorePlan {
    float monitorLevel = 0.8f;
    bool replaceTrackName = false;
    std::string trackName;
    std::string serverHost;
    std::int32_t serverPort = 9876;
    // Below 1: stored as it is. 1 or more: claimed in the registry.
    std::int32_t savedSlot = -1;
    model::Role roleUser = model::Role::Send;
    std::int32_t roleSource = 0;
    bool masterRecord = false;
    bool roleRestored = false;           // set only, never cleared
    bool hiddenReceiveRestored = false;  // set only, never cleared
    std::string instanceUid;             // empty: mint a fresh one
    std::string subscribedSourceUid;
    std::string stemName;
    std::vector<std::string> logLines;
};

RestorePlan planRestore(const SavedState& saved, const RestoreTarget& target);

// How a role is written in the live-instance line: "Auto (Send)" when its
// source is automatic, else the user's role ("?" for a value that names none).
std::string describeRole(model::Role roleUser, std::int32_t roleSource);

// The first `chars` characters of UTF-8 text (a byte that is not part of a
// well-formed character counts as one).
std::string firstCharacters(const std::string& text, std::size_t chars);

}  // namespace ravelto::state
