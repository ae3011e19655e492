#pragma once
// The platform services the import tools work through.

#include <string>
#include <string_view>

#include "platform/file-ops/FileOps.h"
#include "platform/running-apps/RunningApps.h"
#include "platform/script-runner/ScriptRunner.h"

namespace ravelto::daw {

struct ImportServices {
    platform::FileOps& files;
    platform::RunningApps& apps;
    platform::ScriptRunner& scripts;
};

// ASCII lowercase, as the application look-ups compare.
std::string lowercase(std::string_view text);

}  // namespace ravelto::daw
