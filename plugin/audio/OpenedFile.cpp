/*
 * Turns a name or path into an OpenedFile in one of three states: it looks at the name, opens it,
 * then keeps the descriptor only if that proves to be a regular file. Both public factories check
 * their text first and then share openAt, which leaves asked_ for them to fill in. An object that
 * holds a descriptor owns it: moves hand it over and the destructor closes it.
 */
#include "audio/OpenedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "audio/RemoteFileName.h"

namespace ravelto::audio {

namespace {

std::atomic<OpenedFile::BeforeOpenHook> gBeforeOpen{nullptr};

int openAtRetrying(int folderFd, const char* name, int flags) {
    for (;;) {
        const int fd = ::openat(folderFd, name, flags);
        if (fd >= 0 || errno != EINTR)
            return fd;
    }
}

}  // namespace

void OpenedFile::setBeforeOpenHook(BeforeOpenHook hook) noexcept { gBeforeOpen.store(hook); }

OpenedFile::OpenedFile(OpenedFile&& other) noexcept
    : state_(other.state_),
      fd_(std::exchange(other.fd_, -1)),
      refusal_(other.refusal_),
      size_(other.size_),
      path_(std::move(other.path_)),
      asked_(std::move(other.asked_)) {}

OpenedFile& OpenedFile::operator=(OpenedFile&& other) noexcept {
    // The descriptor held so far is closed before fd_ is overwritten, or it would leak; the self
    // check keeps an object assigned to itself from closing its own file.
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        state_ = other.state_;
        fd_ = std::exchange(other.fd_, -1);
        refusal_ = other.refusal_;
        size_ = other.size_;
        path_ = std::move(other.path_);
        asked_ = std::move(other.asked_);
    }
    return *this;
}

OpenedFile::~OpenedFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::string OpenedFile::fileName() const {
    const auto slash = path_.find_last_of('/');
    return slash == std::string::npos ? path_ : path_.substr(slash + 1);
}

OpenedFile OpenedFile::openAt(int folderFd, const std::string& name, std::string path) {
    // state_ starts as Missing, so each bare return below reports Missing.
    OpenedFile out;
    out.path_ = std::move(path);
    // Only the pointer is stored, so `why` must outlive the object; the callers below pass string
    // literals.
    auto refuse = [&out](const char* why) {
        out.state_ = State::Refused;
        out.refusal_ = why;
        return std::move(out);
    };

    // A first look without following a link and without opening: a device
    // node is never opened (opening one can have effects of its own), and
    // what is plainly not a file is said as such.
    struct stat looked {};
    if (::fstatat(folderFd, name.c_str(), &looked, AT_SYMLINK_NOFOLLOW) != 0) {
        // ENOTDIR means an earlier part of the path is not a directory, so nothing can exist under
        // it.
        if (errno == ENOENT || errno == ENOTDIR)
            return out;
        return refuse("cannot be looked at");
    }
    if (S_ISLNK(looked.st_mode))
        return refuse("a symbolic link");
    if (S_ISDIR(looked.st_mode))
        return out;  // not a file (yet)
    if (!S_ISREG(looked.st_mode))
        return refuse("not a regular file");

    // Loaded once into a local, so a hook removed by another thread between the test and the call
    // cannot leave a null pointer to call.
    if (const BeforeOpenHook hook = gBeforeOpen.load())
        hook(out.path_);

    // The name may have changed since the look: the open itself refuses a
    // link and never waits, and the opened descriptor is what is checked.
    const int fd = openAtRetrying(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            return out;
        if (errno == ELOOP || errno == EMLINK)
            return refuse("a symbolic link");
        return refuse("cannot be opened");
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        const bool directory = S_ISDIR(opened.st_mode);
        ::close(fd);
        if (directory)
            return out;
        return refuse("not a regular file");
    }
    // The failing ways out above close fd by hand; from here on `out` owns it.
    out.fd_ = fd;
    out.size_ = std::int64_t(opened.st_size);
    out.state_ = State::Opened;
    return out;
}

OpenedFile OpenedFile::inFolder(const std::string& folder, const std::string& name) {
    std::string path = folder + "/" + name;
    // c_str() ends at the first NUL, so a folder holding one would open a shorter path than the
    // string shows.
    if (remoteNameRefusal(name) != nullptr || folder.find('\0') != std::string::npos) {
        OpenedFile out;
        out.path_ = std::move(path);
        out.asked_ = name;
        out.state_ = State::Refused;
        out.refusal_ = remoteNameRefusal(name) != nullptr ? remoteNameRefusal(name) : "NUL in folder";
        return out;
    }
    const int folderFd = openAtRetrying(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        OpenedFile out;
        out.path_ = std::move(path);
        out.asked_ = name;
        return out;  // no folder yet: nothing there
    }
    OpenedFile out = openAt(folderFd, name, std::move(path));
    ::close(folderFd);
    out.asked_ = name;
    return out;
}

OpenedFile OpenedFile::atAbsolutePath(const std::string& path) {
    // empty() is tested first because front() on an empty string is undefined; an empty path is
    // refused as not absolute.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
        OpenedFile out;
        out.path_ = path;
        out.asked_ = path;
        out.state_ = State::Refused;
        out.refusal_ = path.find('\0') != std::string::npos ? "NUL in path" : "not an absolute path";
        return out;
    }
    OpenedFile out = openAt(AT_FDCWD, path, path);
    out.asked_ = path;
    return out;
}

}  // namespace ravelto::audio
