#pragma once

// Where an announced file is looked for: the session folder's "remote"
// sub-folder, and nowhere else. The name comes from the companion's RCV
// frame, so it must not be able to point outside that folder.

#include <string>

namespace ravelto::processor {

// Why a name is refused; nullptr when it is acceptable as a plain file name
// (no path separator, no NUL, not "." or "..", not empty).
const char* remoteNameRefusal(const std::string& name);

// The announced file as found now.
struct RemoteFileLookup {
    enum class State {
        Refused,  // the name, or where it resolves to, leaves the folder
        Missing,  // nothing there yet (or a directory)
        Found,    // `path` is a file inside the folder
    } state = State::Missing;
    std::string path;  // the resolved path when Found; the looked-for path otherwise
    const char* refusal = nullptr;
};

// Looks for `sessionFolder`/remote/`name`. Symbolic links are resolved: a
// link inside the folder that leads out of it is refused like "../x".
RemoteFileLookup findRemoteFile(const std::string& sessionFolder, const std::string& name);

}  // namespace ravelto::processor
