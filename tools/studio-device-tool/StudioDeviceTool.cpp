// studio-device-tool: manages the "Ravelto Studio" aggregate audio device and
// reports device latencies; one command per run, one JSON line on output.
#include <cstdio>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio-devices/AudioDevices.h"
#include "studio-device-tool/StudioCommands.h"

int main(int argc, char** argv) {
    try {
        const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
        const auto devices = ravelto::platform::systemAudioDevices();
        const ravelto::studio::ToolRun run = ravelto::studio::runStudioDeviceTool(
            args, *devices, [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); });
        std::fputs(run.err.c_str(), stderr);
        std::fputs(run.out.c_str(), stdout);
        std::fflush(stdout);
        return run.status;
    } catch (const std::exception& error) {
        std::printf("{\"ok\":false,\"error\":\"internal error\"}\n");
        std::fprintf(stderr, "[studio-device-tool] %s\n", error.what());
        return 1;
    }
}
