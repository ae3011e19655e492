#pragma once

// What an instance keeps in the host's project: its settings and identity as
// one tree "RaveltoState" of thirteen properties, in a fixed order, so that
// saving the same instance twice gives the same bytes.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ravelto::state {

inline constexpr const char* kStateType = "RaveltoState";

struct SavedState {
    float monitorLevel = 0.8f;
    std::string sessionCode;  // written for the record, never restored
    std::string trackName = "Track 1";
    std::string serverHost = "127.0.0.1";
    std::int32_t serverPort = 9876;
    std::string sessionFolder;  // written for the record, never restored
    std::int32_t receiveSlot = -1;
    std::int32_t roleUser = 0;  // a role's number, as the host's project keeps it
    std::int32_t roleSource = 0;
    std::string instanceUid;
    std::string subscribedSourceUid;
    std::string stemName;
    bool masterRecord = false;

    bool operator==(const SavedState&) const = default;
};

std::vector<std::uint8_t> encodeSavedState(const SavedState& state);

// What could be read from saved bytes. Every property that is missing,
// cut short or unusable keeps its default, and a note says which and why.
struct DecodedState {
    bool readable = false;  // false: the bytes hold no tree; apply nothing
    std::string type;
    SavedState values;
    std::vector<std::string> notes;
};

DecodedState decodeSavedState(std::span<const std::uint8_t> bytes);

// Longest stem name and subscribed source kept on restore, in characters.
inline constexpr std::size_t kRestoredNameChars = 64;
// Longest server host kept on restore (a DNS name is at most 253 bytes).
inline constexpr std::size_t kMaxServerHostBytes = 253;
// Longest instance uid kept on restore; a fresh one replaces a longer one.
inline constexpr std::size_t kMaxInstanceUidBytes = 64;

}  // namespace ravelto::state
