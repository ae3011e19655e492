// wavpush-live: places a finished take in Live's user library with a JSON
// description, and shows a notice in Live when it runs.
#include <chrono>

#include "file_ops.h"
#include "live_import.h"
#include "running_apps.h"
#include "script_runner.h"
#include "take_description.h"
#include "tool_main.h"

int main(int argc, char** argv) {
    using namespace ravelto;
    return daw::runToolMain("wavpush-live", argc, argv, [](const std::vector<std::string>& args) {
        const auto files = platform::systemFileOps();
        const auto apps = platform::systemRunningApps();
        const auto scripts = platform::systemScriptRunner();
        return daw::runLiveImport(args, {*files, *apps, *scripts},
                                  daw::internetDateTime(std::chrono::system_clock::now()));
    });
}
