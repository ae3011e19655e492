/*
 * Connects the system's file, application and script services to runAafImport. They are created
 * inside the callback, so that runToolMain also reports a std::exception thrown while making them.
 */
#include "aaf_main.h"

#include "file_ops.h"
#include "running_apps.h"
#include "script_runner.h"
#include "tool_main.h"

namespace ravelto::daw {

int aafImportMain(AafDaw daw, const char* toolName, int argc, char** argv) {
    return runToolMain(toolName, argc, argv, [daw](const std::vector<std::string>& args) {
        const auto files = platform::systemFileOps();
        const auto apps = platform::systemRunningApps();
        const auto scripts = platform::systemScriptRunner();
        return runAafImport(daw, args, {*files, *apps, *scripts});
    });
}

}  // namespace ravelto::daw
