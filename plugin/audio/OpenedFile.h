#pragma once

// A collaborator's file, opened once and read only through its descriptor.
//
// The name or path comes from the companion, and the folder it names can be
// changed by others while the plug-in looks at it: a check by name followed
// by an open by name can open something else than was checked (a symbolic
// link swapped in between). So the file is opened without following a link
// and without waiting (a FIFO or a device would block an ordinary open),
// the opened descriptor is checked to be a regular file, and every later
// read goes through that descriptor. Announced names are opened relative to
// a descriptor of the session's "remote" folder; routed files only by an
// absolute path.

#include <cstdint>
#include <string>

namespace ravelto::audio {

class OpenedFile {
public:
    enum class State {
        Opened,   // fd() is a regular file
        Missing,  // nothing there (or a directory: not a file yet)
        Refused,  // a symbolic link, not a regular file, or a path that may not be used; refusal() says
    };

    // `name` inside `folder` (a plain name, as RemoteFileName accepts).
    static OpenedFile inFolder(const std::string& folder, const std::string& name);
    // An absolute path; a relative one is refused (it would resolve against
    // whatever the host's working folder is).
    static OpenedFile atAbsolutePath(const std::string& path);

    OpenedFile(OpenedFile&& other) noexcept;
    OpenedFile& operator=(OpenedFile&& other) noexcept;
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
    ~OpenedFile();

    State state() const noexcept { return state_; }
    int fd() const noexcept { return fd_; }
    const char* refusal() const noexcept { return refusal_; }
    // The size when opened, in bytes.
    std::int64_t size() const noexcept { return size_; }
    // The path it was opened by.
    const std::string& path() const noexcept { return path_; }
    // As it was asked for, for log lines: the announced name, or the path.
    const std::string& askedFor() const noexcept { return asked_; }
    // The last component of the path, with its extension.
    std::string fileName() const;

    // For tests only: called with the path after the name was checked and
    // just before it is opened, so a test can change what the name points at
    // in exactly that window. nullptr removes it.
    using BeforeOpenHook = void (*)(const std::string& path);
    static void setBeforeOpenHook(BeforeOpenHook hook) noexcept;

private:
    OpenedFile() = default;
    static OpenedFile openAt(int folderFd, const std::string& name, std::string path);

    State state_ = State::Missing;
    int fd_ = -1;
    const char* refusal_ = nullptr;
    std::int64_t size_ = 0;
    std::string path_;
    std::string asked_;
};

}  // namespace ravelto::audio
