/*
 * Builds a session's paths from its code, then creates them on disk. Planning touches no files,
 * and creation refuses a plan that is not ok, passing its reason on as the error.
 */
#include "bridge/session/SessionFolder.h"

#include <filesystem>
#include <system_error>

namespace ravelto::bridge {

SessionFolderPlan sessionFolderFor(std::string_view companionFolder, std::string_view code) {
    SessionFolderPlan plan;
    if (code.empty()) {
        plan.reason = "the code is empty";
    } else if (code == "." || code == "..") {
        plan.reason = "the code would name the sessions folder or its parent";
    } else if (code.find_first_of("/\\") != std::string_view::npos) {
        plan.reason = "the code contains a path separator";
    } else if (code.find('\0') != std::string_view::npos) {
        // The system's path calls stop at a NUL, so the folder reached would not match the code.
        plan.reason = "the code contains a NUL character";
    } else {
        plan.ok = true;
        plan.folder = std::string(companionFolder) + "/sessions/" + std::string(code);
        plan.remoteFolder = plan.folder + "/remote";
    }
    return plan;
}

bool createSessionFolders(const SessionFolderPlan& plan, std::string& error) {
    if (!plan.ok) {
        error = plan.reason;
        return false;
    }
    std::error_code ec;
    // Missing parents are created too, so this one call also makes the session folder.
    std::filesystem::create_directories(plan.remoteFolder, ec);
    // The check writes ec again, so the message below describes whichever step failed.
    if (ec || !std::filesystem::is_directory(plan.remoteFolder, ec)) {
        error = ec ? ec.message() : "not a folder";
        return false;
    }
    error.clear();
    return true;
}

}  // namespace ravelto::bridge
