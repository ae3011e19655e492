/*
 * Searches the device list by UID or name, works out where a device's channels start inside an
 * aggregate, and collects sub-devices without duplicates. Id 0 stands for no match throughout, so
 * callers test for it before using a result.
 */
#include "studio-device-tool/DeviceQueries.h"

#include <algorithm>

namespace ravelto::studio {

bool isStudioRate(double rate) { return rate > 47999.0 && rate < 48001.0; }

AudioDeviceId findByUid(AudioDevices& devices, const std::string& uid) {
    for (const AudioDeviceId device : devices.devices()) {
        // A device whose UID cannot be read never matches, not even an empty search text.
        if (devices.uid(device) == uid)
            return device;
    }
    return 0;
}

AudioDeviceId findByName(AudioDevices& devices, const std::string& name) {
    for (const AudioDeviceId device : devices.devices()) {
        if (devices.name(device) == name)
            return device;
    }
    return 0;
}

AudioDeviceId findVirtualDevice(AudioDevices& devices) {
    const AudioDeviceId device = findByName(devices, kVirtualDeviceName);
    return device != 0 ? device : findByName(devices, kVirtualDeviceFallbackName);
}

std::uint32_t channels(AudioDevices& devices, AudioDeviceId device, AudioDirection direction) {
    // An unreadable count becomes 0, the same as a device with no channels in that direction.
    return devices.channelCount(device, direction).value_or(0);
}

std::optional<StudioOffsets> studioOffsets(AudioDevices& devices, AudioDeviceId aggregate,
                                           const std::string& virtualUid) {
    if (virtualUid.empty())
        return std::nullopt;
    const auto subDevices = devices.activeSubDevices(aggregate);
    if (!subDevices)
        return std::nullopt;
    StudioOffsets offsets;
    for (const AudioDeviceId sub : *subDevices) {
        // Tested before adding, so the device's own channels stay out: sub-devices with 2 and 4
        // inputs ahead of it give an input offset of 6.
        if (devices.uid(sub) == virtualUid)
            return offsets;
        offsets.input += channels(devices, sub, AudioDirection::input);
        offsets.output += channels(devices, sub, AudioDirection::output);
    }
    return std::nullopt;
}

void addSubDevice(std::vector<platform::SubDevice>& subDevices, const std::string& uid, bool drift) {
    if (uid.empty())
        return;
    // The first entry for a UID wins and keeps its drift setting.
    const bool present = std::any_of(subDevices.begin(), subDevices.end(),
                                     [&](const platform::SubDevice& sub) { return sub.uid == uid; });
    if (!present)
        subDevices.push_back({uid, drift});
}

}  // namespace ravelto::studio
