/*
 * Accepts an announced name in two steps: the text is checked first without touching the disk,
 * then the file is resolved and its real parent compared with the real folder. Any lookup that
 * fails in between leaves the state at Missing, so the caller can tell it from a refusal.
 */
#include "processor/RemoteFileName.h"

#include <filesystem>
#include <system_error>

namespace ravelto::processor {

namespace fs = std::filesystem;

const char* remoteNameRefusal(const std::string& name) {
    if (name.empty())
        return "empty name";
    if (name == "." || name == "..")
        return "not a file name";
    for (char c : name) {
        if (c == '\0')
            return "NUL in name";
        if (c == '/' || c == '\\')
            return "path separator in name";
    }
    return nullptr;
}

RemoteFileLookup findRemoteFile(const std::string& sessionFolder, const std::string& name) {
    RemoteFileLookup out;
    const fs::path folder = fs::path(sessionFolder) / "remote";
    out.path = (folder / name).string();
    if ((out.refusal = remoteNameRefusal(name)) != nullptr) {
        out.state = RemoteFileLookup::State::Refused;
        return out;
    }
    std::error_code error;
    const fs::file_status status = fs::status(folder / name, error);
    if (error || !fs::exists(status) || fs::is_directory(status))
        return out;  // missing for now (a dangling link too)
    const fs::path realFolder = fs::canonical(folder, error);
    if (error)
        return out;
    const fs::path real = fs::canonical(folder / name, error);
    if (error)
        return out;
    // Both sides are canonical, so a session folder that is itself reached through a link still
    // matches. A link remote/a.wav leading to /tmp/b.wav has the parent /tmp and is refused.
    if (real.parent_path() != realFolder) {
        out.state = RemoteFileLookup::State::Refused;
        out.refusal = "resolves outside the remote folder";
        return out;
    }
    out.state = RemoteFileLookup::State::Found;
    out.path = real.string();
    return out;
}

}  // namespace ravelto::processor
