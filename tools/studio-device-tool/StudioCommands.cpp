/*
 * Picks a handler by the first argument, and each handler turns what the device service answers
 * into a single JSON line plus an exit status. The handlers keep no state between runs; they find
 * the aggregate again by its fixed UID each time. Creating it is the longest path: reuse or
 * destroy an existing one, choose the devices to combine, build the aggregate, then hold it to 48
 * kHz or take it down again. Device names, UIDs and command-line text are escaped before they
 * enter the line.
 */
#include "studio-device-tool/StudioCommands.h"

#include <cinttypes>

#include "studio-device-tool/DeviceQueries.h"
#include "studio-device-tool/JsonLine.h"

namespace ravelto::studio {
namespace {

using platform::AudioStatus;

// The wait also follows the last failed attempt, so giving up takes at least six times 50 ms, or
// 300 ms, with a real sleep.
constexpr int kPinAttempts = 6;
constexpr std::chrono::milliseconds kPinRetryWait{50};

ToolRun done(int status, std::string line) { return {status, std::move(line) + "\n", {}}; }

// A service this platform lacks is named on standard error; the JSON line
// still carries the failure (with its status, where the platform gave one),
// exactly as on a machine that has the service and said no.
void noteMissing(ToolRun& run, const char* missingService) {
    // Null means that no service is missing, so callers can pass a status on without checking it.
    if (missingService != nullptr) {
        run.err += std::string("[studio-device-tool] not available on this platform: ") + missingService + "\n";
    }
}
void noteMissing(ToolRun& run, const AudioStatus& status) { noteMissing(run, status.missingService); }

const char* boolText(bool value) { return value ? "true" : "false"; }

ToolRun listDevices(AudioDevices& devices) {
    std::string line = "{\"ok\":true,\"devices\":[";
    bool studioExists = false;
    // Empty before the first entry and a comma from then on, so an empty device list still gives a
    // valid array.
    const char* separator = "";
    for (const AudioDeviceId device : devices.devices()) {
        // A device with unreadable properties is still listed, with empty strings and zeros in
        // their place.
        const std::string uid = devices.uid(device).value_or("");
        if (uid == kStudioUid)
            studioExists = true;
        line += format(
            "%s{\"name\":\"%s\",\"uid\":\"%s\",\"aggregate\":%s,\"sampleRate\":%g,\"inputChannels\":%u,"
            "\"outputChannels\":%u}",
            separator, escapeJson(devices.name(device).value_or("")).c_str(), escapeJson(uid).c_str(),
            boolText(devices.isAggregate(device)), devices.nominalSampleRate(device).value_or(0.0),
            channels(devices, device, AudioDirection::input), channels(devices, device, AudioDirection::output));
        separator = ",";
    }
    line +=
        format("],\"studioExists\":%s,\"studioUID\":\"%s\"}", boolText(studioExists), studioExists ? kStudioUid : "");
    return done(0, line);
}

struct WithOption {
    bool given = false;
    std::string device;
};

WithOption withOption(const std::vector<std::string>& args) {
    WithOption option;
    // Starts after the command word and stops one short of the end, so a trailing --with without a
    // value is ignored. If the option is repeated, the last one wins.
    for (std::size_t i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--with") {
            option.given = true;
            option.device = args[i + 1];
        }
    }
    return option;
}

// Builds the aggregate from the virtual device and either the device named by --with or the
// current defaults. Success is reported only once the rate read back counts as 48 kHz.
ToolRun createStudio(AudioDevices& devices, const WithOption& with, const Sleep& sleep) {
    const AudioDeviceId virtualDevice = findVirtualDevice(devices);
    if (virtualDevice == 0) {
        // Without aggregates the virtual device (a macOS driver) is never
        // there either, so this is where such a platform stops.
        ToolRun run = done(1, "{\"ok\":false,\"error\":\"Ravelto audio device not found\"}");
        noteMissing(run, devices.missingService(platform::AudioService::aggregateDevices));
        return run;
    }
    const std::string virtualUid = devices.uid(virtualDevice).value_or("");

    if (const AudioDeviceId existing = findByUid(devices, kStudioUid); existing != 0) {
        const bool aggregate = devices.isAggregate(existing);
        // With --with the existing aggregate is rebuilt even if it is in order, as nothing here
        // compares its members with the requested device.
        if (aggregate && !with.given) {
            const auto rate = devices.nominalSampleRate(existing);
            const auto offsets = studioOffsets(devices, existing, virtualUid);
            // Reuse also needs an even number of inputs ahead of the virtual device, the condition
            // map reports as monitorAligned. With 2 ahead the aggregate is kept; with 3 it is
            // rebuilt.
            if (rate && isStudioRate(*rate) && offsets && offsets->input % 2 == 0) {
                return done(0, format("{\"ok\":true,\"uid\":\"%s\",\"deviceID\":%u,\"sampleRate\":%g,\"existed\":true}",
                                      kStudioUid, existing, *rate));
            }
        }
        // Only an aggregate is ours to rebuild; anything else with the UID stays.
        if (aggregate)
            devices.destroyAggregate(existing);
    }

    std::vector<AudioDeviceId> candidates;
    if (with.given) {
        // A UID match takes precedence over a name match, and the defaults are not consulted when
        // a device was named.
        AudioDeviceId chosen = findByUid(devices, with.device);
        if (chosen == 0)
            chosen = findByName(devices, with.device);
        if (chosen == 0)
            return done(1,
                        format("{\"ok\":false,\"error\":\"device not found: %s\"}", escapeJson(with.device).c_str()));
        candidates.push_back(chosen);
    } else {
        // One device is often the default in both directions; it then appears twice here, and
        // addSubDevice drops the second entry by UID.
        for (const AudioDirection direction : {AudioDirection::output, AudioDirection::input}) {
            const AudioDeviceId device = devices.defaultDevice(direction);
            if (device != 0 && device != virtualDevice)
                candidates.push_back(device);
        }
    }

    // Interfaces that can play come first so that the monitoring outputs keep
    // their numbers; the virtual device is the clock, so it alone has no drift
    // correction.
    platform::AggregateDescription description{kStudioName, kStudioUid, {}, virtualUid, false, false};
    for (const AudioDeviceId device : candidates) {
        if (channels(devices, device, AudioDirection::output) > 0) {
            addSubDevice(description.subDevices, devices.uid(device).value_or(""), true);
        }
    }
    addSubDevice(description.subDevices, virtualUid, false);
    // Devices without outputs go last so that their inputs do not move the virtual device's.
    // Placed ahead of it, a microphone with one input would make the input offset 1, which is odd
    // and fails the reuse check above.
    for (const AudioDeviceId device : candidates) {
        if (channels(devices, device, AudioDirection::output) == 0) {
            addSubDevice(description.subDevices, devices.uid(device).value_or(""), true);
        }
    }
    // Counted after empty and repeated UIDs were dropped, so naming the virtual device itself with
    // --with ends here.
    if (description.subDevices.size() < 2) {
        return done(1, "{\"ok\":false,\"error\":\"no monitoring device to combine with Ravelto\"}");
    }

    const platform::AggregateCreation created = devices.createAggregate(description);
    if (created.status.code != 0) {
        ToolRun run = done(1, format("{\"ok\":false,\"error\":\"create failed\",\"status\":%d}", created.status.code));
        noteMissing(run, created.status);
        return run;
    }

    AudioStatus lastSet;
    double rate = 0.0;
    for (int attempt = 0; attempt < kPinAttempts; ++attempt) {
        lastSet = devices.setNominalSampleRate(created.device, kRequiredRate);
        // The rate read back decides, not the status of the set call, since a request may be
        // accepted without having taken effect yet. An unreadable rate becomes 0 and leads to
        // another attempt.
        rate = devices.nominalSampleRate(created.device).value_or(0.0);
        if (isStudioRate(rate)) {
            return done(0, format("{\"ok\":true,\"uid\":\"%s\",\"deviceID\":%u,\"sampleRate\":%g}", kStudioUid,
                                  created.device, rate));
        }
        sleep(kPinRetryWait);
    }
    // Never leave a half-made aggregate behind.
    devices.destroyAggregate(created.device);
    // The status is that of the last set call, so it can be 0 here if the call was accepted but
    // the rate never read back as 48 kHz.
    ToolRun run =
        done(1, format("{\"ok\":false,\"error\":\"could not pin aggregate to 48 kHz\",\"status\":%d,\"sampleRate\":%g}",
                       lastSet.code, rate));
    noteMissing(run, lastSet);
    return run;
}

ToolRun removeStudio(AudioDevices& devices) {
    const AudioDeviceId studio = findByUid(devices, kStudioUid);
    // Nothing to remove counts as success, so the command can be repeated.
    if (studio == 0)
        return done(0, "{\"ok\":true,\"removed\":false,\"note\":\"not present\"}");
    // A matching UID is not enough to destroy a device: it must be an aggregate too, the same rule
    // that create follows.
    if (!devices.isAggregate(studio)) {
        return done(1, "{\"ok\":false,\"error\":\"refusing to remove a non-aggregate device with our UID\"}");
    }
    // Unknown counts as in use: pulling a device from under a running app is
    // worse than asking again.
    const auto running = devices.isRunningSomewhere(studio);
    if (!running || *running) {
        return done(1, "{\"ok\":false,\"refused\":\"in-use\",\"error\":\"Ravelto Studio is in use by an app\"}");
    }
    const AudioStatus destroyed = devices.destroyAggregate(studio);
    if (destroyed.code != 0) {
        ToolRun run = done(1, format("{\"ok\":false,\"error\":\"destroy failed\",\"status\":%d}", destroyed.code));
        noteMissing(run, destroyed);
        return run;
    }
    return done(0, "{\"ok\":true,\"removed\":true}");
}

ToolRun mapStudio(AudioDevices& devices) {
    const AudioDeviceId studio = findByUid(devices, kStudioUid);
    if (studio == 0) {
        ToolRun run = done(1, "{\"ok\":false,\"studioExists\":false,\"error\":\"Ravelto Studio not found\"}");
        noteMissing(run, devices.missingService(platform::AudioService::aggregateDevices));
        return run;
    }
    const AudioDeviceId virtualDevice = findVirtualDevice(devices);
    // A missing virtual device yields an empty UID, for which studioOffsets returns nothing, so
    // that case shares the error below.
    const std::string virtualUid = virtualDevice != 0 ? devices.uid(virtualDevice).value_or("") : "";
    const auto offsets = studioOffsets(devices, studio, virtualUid);
    if (!offsets) {
        return done(
            1,
            "{\"ok\":false,\"studioExists\":true,\"error\":\"could not read sub-device list or Ravelto not active\"}");
    }
    // 1-based aggregate input numbers: the virtual device's 66 inputs follow
    // the offset, the last two being the monitor pair.
    const std::uint64_t i = offsets->input;
    return done(0, format("{\"ok\":true,\"studioExists\":true,\"inputOffset\":%" PRIu64 ",\"outputOffset\":%" PRIu64
                          ",\"monitorInputs\":[%" PRIu64 ",%" PRIu64 "],\"monitorAligned\":%s,"
                          "\"firstCollaboratorInputs\":[%" PRIu64 ",%" PRIu64 "],\"raveltoInputRange\":[%" PRIu64
                          ",%" PRIu64 "],\"totalInputs\":%u}",
                          i, offsets->output, i + 65, i + 66, boolText(i % 2 == 0), i + 1, i + 2, i + 1, i + 66,
                          channels(devices, studio, AudioDirection::input)));
}

// An unreadable value prints as null and adds nothing, so the sum covers just the values that were
// read; a real 0 prints as 0.
std::string optionalNumber(const std::optional<std::uint32_t>& value, std::uint64_t& sum) {
    if (!value)
        return "null";
    sum += *value;
    return std::to_string(*value);
}

std::string latencyObject(AudioDevices& devices, AudioDeviceId device, AudioDirection direction) {
    // Without streams the object keeps the same keys, so a reader finds one shape in both cases.
    if (devices.streamCount(device, direction) == 0) {
        return "{\"present\":false,\"latency\":null,\"safety\":null,\"buffer\":null,\"streamLatency\":null,\"sum\":0}";
    }
    std::uint64_t sum = 0;
    // Each call adds to the sum, so all four must run before it is printed. Values of 24, 10 and
    // 512 with an unreadable stream latency give 546.
    const std::string latency = optionalNumber(devices.latency(device, direction), sum);
    const std::string safety = optionalNumber(devices.safetyOffset(device, direction), sum);
    const std::string buffer = optionalNumber(devices.bufferFrameSize(device, direction), sum);
    const std::string stream = optionalNumber(devices.firstStreamLatency(device, direction), sum);
    return "{\"present\":true,\"latency\":" + latency + ",\"safety\":" + safety + ",\"buffer\":" + buffer +
           ",\"streamLatency\":" + stream + ",\"sum\":" + std::to_string(sum) + "}";
}

ToolRun deviceLatency(AudioDevices& devices, const std::vector<std::string>& args) {
    if (args.size() < 2) {
        return done(2, "{\"ok\":false,\"error\":\"latency needs <deviceUID|current-input|current-output>\"}");
    }
    const std::string& target = args[1];
    // These two words select a default device; other text is matched as a UID only, never as a
    // name.
    const bool current = target == "current-input" || target == "current-output";
    AudioDeviceId device = 0;
    if (current) {
        device = devices.defaultDevice(target == "current-input" ? AudioDirection::input : AudioDirection::output);
    } else {
        device = findByUid(devices, target);
    }
    if (device == 0) {
        ToolRun run =
            done(1, format("{\"ok\":false,\"error\":\"device not found\",\"uid\":\"%s\"}", escapeJson(target).c_str()));
        // Missing support for default devices explains the failure only when a default was asked
        // for, not when a UID was unknown.
        if (current)
            noteMissing(run, devices.missingService(platform::AudioService::defaultDevices));
        return run;
    }
    // The latency objects are already JSON and go in unescaped. The temporary strings behind the
    // c_str() pointers live until the whole expression ends, after format has copied them.
    return done(0, format("{\"ok\":true,\"uid\":\"%s\",\"name\":\"%s\",\"rate\":%g,\"input\":%s,\"output\":%s}",
                          escapeJson(devices.uid(device).value_or("")).c_str(),
                          escapeJson(devices.name(device).value_or("")).c_str(),
                          devices.nominalSampleRate(device).value_or(0.0),
                          latencyObject(devices, device, AudioDirection::input).c_str(),
                          latencyObject(devices, device, AudioDirection::output).c_str()));
}

}  // namespace

// No arguments means list. Status 2 marks a command line that cannot be carried out as written, an
// unknown command or latency without a target, while 1 marks a command that was tried and failed.
ToolRun runStudioDeviceTool(const std::vector<std::string>& args, AudioDevices& devices, const Sleep& sleep) {
    const std::string command = args.empty() ? "list" : args[0];
    if (command == "list")
        return listDevices(devices);
    if (command == "create")
        return createStudio(devices, withOption(args), sleep);
    if (command == "remove")
        return removeStudio(devices);
    if (command == "map")
        return mapStudio(devices);
    if (command == "latency")
        return deviceLatency(devices, args);
    return done(2, format("{\"ok\":false,\"error\":\"unknown command: %s\"}", escapeJson(command).c_str()));
}

}  // namespace ravelto::studio
