#pragma once

// Where an announced file is looked for: the session folder's "remote"
// sub-folder, and nowhere else. The name comes from the companion's RCV
// frame, so it must not be able to point outside that folder.

#include <string>

namespace ravelto::audio {

// Why a name is refused; nullptr when it is acceptable as a plain file name
// (no path separator, no NUL, not "." or "..", not empty).
const char* remoteNameRefusal(const std::string& name);

// The announced file as found now.
struct RemoteFileLookup {
    enum class State {
        Refused,  // the name is not a plain file name, or it names a link, a FIFO, a device...
        Missing,  // nothing there yet (or a directory)
        Found,    // `path` is a regular file inside the folder
    } state = State::Missing;
    std::string path;  // `sessionFolder`/remote/`name`
    const char* refusal = nullptr;
};

// Looks for `sessionFolder`/remote/`name`, through a descriptor of that
// folder and without following a symbolic link: a link is refused wherever
// it leads (inside the folder as well; the companion writes files, not
// links). Nothing is opened here: the load opens the name once, the same
// way (OpenedFile::inFolder), and checks what it opened.
RemoteFileLookup findRemoteFile(const std::string& sessionFolder, const std::string& name);

}  // namespace ravelto::audio
