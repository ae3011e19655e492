/*
 * Connects the tools' main functions to runAafImport by handing it the system's file, application
 * and script services.
 */
#include "daw/AafMain.h"

#include "daw/ToolMain.h"
#include "platform/file-ops/FileOps.h"
#include "platform/running-apps/RunningApps.h"
#include "platform/script-runner/ScriptRunner.h"

namespace ravelto::daw {

int aafImportMain(AafDaw daw, const char* toolName, int argc, char** argv) {
    return runToolMain(toolName, argc, argv, [daw](const std::vector<std::string>& args) {
        // These objects must outlive the call below, since ImportServices holds plain references
        // to them.
        const auto files = platform::systemFileOps();
        const auto apps = platform::systemRunningApps();
        const auto scripts = platform::systemScriptRunner();
        return runAafImport(daw, args, {*files, *apps, *scripts});
    });
}

}  // namespace ravelto::daw
