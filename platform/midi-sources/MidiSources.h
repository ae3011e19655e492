#pragma once
// MIDI sources and their unique-id property. A macOS backend walks CoreMIDI's
// sources; the Linux backend lists the ALSA sequencer's readable ports, and
// since ALSA has no unique-id property it reports that service as missing.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace ravelto::platform {

// "Unimplemented" in the platform's status space.
inline constexpr std::int32_t kMidiServiceUnavailable = -4;

struct MidiStatus {
    std::int32_t code = 0;                 // 0 = success, else the platform's status
    const char* missingService = nullptr;  // set when the platform has no such service
};

class MidiSources {
public:
    virtual ~MidiSources() = default;
    virtual std::size_t count() = 0;
    // The source's name; nullopt when it cannot be read.
    virtual std::optional<std::string> name(std::size_t index) = 0;
    // The source's unique id; nullopt when the read fails.
    virtual std::optional<std::int32_t> uniqueId(std::size_t index) = 0;
    virtual MidiStatus setUniqueId(std::size_t index, std::int32_t id) = 0;
    // Why the source list itself is unavailable (empty when it is available).
    virtual std::string listProblem() = 0;
};

std::unique_ptr<MidiSources> systemMidiSources();

}  // namespace ravelto::platform
