#pragma once
// studio-device-tool's commands over the audio device service. Each run
// yields exactly one JSON line for standard output and an exit status;
// diagnostics for people (a platform service that does not exist here) go to
// standard error.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/audio-devices/AudioDevices.h"

namespace ravelto::studio {

struct ToolRun {
    int status = 0;
    std::string out;  // the JSON line with its newline
    std::string err;  // diagnostic lines, each with its newline
};

using Sleep = std::function<void(std::chrono::milliseconds)>;

// `args` are the command-line arguments after the program name.
ToolRun runStudioDeviceTool(const std::vector<std::string>& args, platform::AudioDevices& devices, const Sleep& sleep);

}  // namespace ravelto::studio
