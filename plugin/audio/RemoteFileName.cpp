/*
 * Checks that an announced name is a plain file name, then examines what the session's remote
 * folder holds under it. The result starts as Missing and later checks move it to Refused or
 * Found, so an early return without a refusal means nothing usable is there yet. The path is
 * filled in whatever the outcome.
 */
#include "audio/RemoteFileName.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ravelto::audio {

const char* remoteNameRefusal(const std::string& name) {
    if (name.empty())
        return "empty name";
    if (name == "." || name == "..")
        return "not a file name";
    for (char c : name) {
        // A std::string can hold a NUL, but c_str() would end there, and a shorter name than the
        // one checked would be looked up.
        if (c == '\0')
            return "NUL in name";
        if (c == '/' || c == '\\')
            return "path separator in name";
    }
    return nullptr;
}

RemoteFileLookup findRemoteFile(const std::string& sessionFolder, const std::string& name) {
    RemoteFileLookup out;
    const std::string folder = sessionFolder + "/remote";
    out.path = folder + "/" + name;
    if ((out.refusal = remoteNameRefusal(name)) != nullptr) {
        out.state = RemoteFileLookup::State::Refused;
        return out;
    }
    // The same cut would open a different folder, so this stays Missing.
    if (sessionFolder.find('\0') != std::string::npos)
        return out;
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return out;  // no folder yet
    struct stat looked {};
    const bool seen = ::fstatat(folderFd, name.c_str(), &looked, AT_SYMLINK_NOFOLLOW) == 0;
    ::close(folderFd);
    if (!seen || S_ISDIR(looked.st_mode))
        return out;  // missing for now
    if (S_ISLNK(looked.st_mode)) {
        out.state = RemoteFileLookup::State::Refused;
        out.refusal = "a symbolic link";
        return out;
    }
    if (!S_ISREG(looked.st_mode)) {
        out.state = RemoteFileLookup::State::Refused;
        out.refusal = "not a regular file";
        return out;
    }
    out.state = RemoteFileLookup::State::Found;
    return out;
}

}  // namespace ravelto::audio
