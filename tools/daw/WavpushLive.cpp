// wavpush-live: places a finished take in Live's user library with a JSON
// description, and shows a notice in Live when it runs.
#include <chrono>

#include "daw/LiveImport.h"
#include "daw/TakeDescription.h"
#include "daw/ToolMain.h"
#include "platform/file-ops/FileOps.h"
#include "platform/running-apps/RunningApps.h"
#include "platform/script-runner/ScriptRunner.h"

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
