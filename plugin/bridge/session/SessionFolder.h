#pragma once

#include <string>
#include <string_view>

namespace ravelto::bridge {

// Where a session's files live: "<companion folder>/sessions/<code>", with the
// collaborators' files in its "remote" subfolder. The companion folder is
// "<home>/Ravelto", shared with the companion application.
//
// The code comes from the user or from the companion's session file and
// becomes a folder name, so a code that could name a folder outside
// "sessions" (a path separator, a NUL, "." or "..") gets no folder at all:
// the caller keeps the code, skips the folder and logs the reason.
struct SessionFolderPlan {
    bool ok = false;
    std::string folder;        // set when ok
    std::string remoteFolder;  // set when ok
    const char* reason = "";   // why there is no folder, when not ok
};

[[nodiscard]] SessionFolderPlan sessionFolderFor(std::string_view companionFolder, std::string_view code);

// Creates the plan's folder and its "remote" subfolder (existing ones are
// fine). False with `error` set when the plan has no folder or creation fails.
[[nodiscard]] bool createSessionFolders(const SessionFolderPlan& plan, std::string& error);

}  // namespace ravelto::bridge
