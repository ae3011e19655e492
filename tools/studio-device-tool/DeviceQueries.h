#pragma once
// Look-ups over the audio device service shared by the commands.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio-devices/AudioDevices.h"

namespace ravelto::studio {

using platform::AudioDeviceId;
using platform::AudioDevices;
using platform::AudioDirection;

inline constexpr const char* kStudioName = "Ravelto Studio";
inline constexpr const char* kStudioUid = "com.ravelto.aggregate.studio";
inline constexpr const char* kVirtualDeviceName = "Ravelto";
inline constexpr const char* kVirtualDeviceFallbackName = "BlackHole 64ch";
inline constexpr double kRequiredRate = 48000.0;

// The rate counts as 48 kHz strictly between these bounds.
bool isStudioRate(double rate);

// First device in the system's order whose UID (or name) equals the text
// exactly; 0 when none.
AudioDeviceId findByUid(AudioDevices& devices, const std::string& uid);
AudioDeviceId findByName(AudioDevices& devices, const std::string& name);
// The Ravelto virtual device, or its stand-in; 0 when neither is present.
AudioDeviceId findVirtualDevice(AudioDevices& devices);

std::uint32_t channels(AudioDevices& devices, AudioDeviceId device, AudioDirection direction);

struct StudioOffsets {
    std::uint64_t input = 0;
    std::uint64_t output = 0;
};

// Where the virtual device's channels start inside the aggregate: the sums
// of the channels of the active sub-devices before it. nullopt when the UID
// is empty, the list cannot be read or the device is not in it.
std::optional<StudioOffsets> studioOffsets(AudioDevices& devices, AudioDeviceId aggregate,
                                           const std::string& virtualUid);

// Appends a sub-device unless its UID is empty or already present.
void addSubDevice(std::vector<platform::SubDevice>& subDevices, const std::string& uid, bool drift);

}  // namespace ravelto::studio
