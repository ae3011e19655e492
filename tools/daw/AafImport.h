#pragma once
// The three AAF import tools share one run: stage the file on the Desktop,
// find the DAW among the running applications, run its import script and
// report the script's verdict. They differ in the DAW look-up, the script and
// their messages.

#include <optional>
#include <string>
#include <vector>

#include "daw/ImportServices.h"
#include "daw/ToolRun.h"

namespace ravelto::daw {

// Relative to the home folder. The scripts type "~/Desktop/rv_import.aaf"
// into the DAW's file dialog, so the copy has to be there.
inline constexpr const char* kStagingFolder = "/Desktop";
inline constexpr const char* kStagingFile = "/Desktop/rv_import.aaf";

enum class AafDaw { cubase, studioOne, reaper };

// The DAW's application name to address, when it is running.
std::optional<std::string> findDaw(AafDaw daw, const std::vector<platform::RunningApp>& apps);

// "ok", possibly surrounded by white space and line breaks, is success.
bool scriptSucceeded(const std::string& output);

// `args` are the arguments after the program name.
ToolRun runAafImport(AafDaw daw, const std::vector<std::string>& args, ImportServices services);

}  // namespace ravelto::daw
