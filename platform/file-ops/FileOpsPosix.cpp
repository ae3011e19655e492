// POSIX file operations. New files are created exclusively and without
// following a symbolic link at the destination, so a link planted under the
// destination name cannot redirect the write elsewhere.

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/file-ops/FileOps.h"

namespace ravelto::platform {
namespace {

// Callers pass errno as an argument, so it is read before another system call can change it.
FileResult failure(int error) { return {false, std::strerror(error)}; }

// write() may take only part of the data, so the loop advances by what was accepted and retries
// after a signal. A result of 0 counts as failure without setting errno, which is why callers fall
// back to EIO when errno is 0. Empty input succeeds without a write.
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// O_EXCL makes an existing name fail with EEXIST instead of being truncated. The umask can narrow
// the 0644 permissions.
int openNew(const std::string& path) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Closes after flushing; the first error wins.
FileResult finish(int fd, int error) {
    // Skipped after an earlier error, as the file has failed anyway. close() runs in either case,
    // so the descriptor is used up when this returns.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    return error == 0 ? FileResult{} : failure(error);
}

class PosixFileOps final : public FileOps {
public:
    std::string homeFolder() override {
        std::string home;
        const char* env = std::getenv("HOME");
        // A HOME that is unset or relative is ignored in favour of the password database.
        if (env != nullptr && env[0] == '/') {
            home = env;
        } else {
            // Holds the strings that `entry` points to, so pw_dir is copied into `home` before the
            // buffer goes out of scope.
            std::vector<char> buffer(16384);
            passwd entry{};
            passwd* found = nullptr;
            if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
                found->pw_dir != nullptr && found->pw_dir[0] == '/') {
                home = found->pw_dir;
            }
        }
        // Stops at one character so that the root folder stays "/"; "/home/a//" becomes "/home/a".
        while (home.size() > 1 && home.back() == '/')
            home.pop_back();
        return home;
    }

    bool exists(const std::string& path) override {
        // lstat does not follow links, so a dangling link counts as existing, in line with
        // openNew, which refuses such a name too.
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0;
    }

    bool isRegularFile(const std::string& path) override {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    }

    bool sameFile(const std::string& a, const std::string& b) override {
        struct stat first {};
        struct stat second {};
        // Inode numbers are unique only within one device, so both must match. Two missing paths
        // are not the same file.
        return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
               first.st_ino == second.st_ino;
    }

    FileResult createDirectories(const std::string& path) override {
        std::error_code error;
        std::filesystem::create_directories(path, error);
        if (error)
            return {false, error.message()};
        // Asks for the final state, so success means that a folder, or a link to one, is at the
        // path.
        if (!std::filesystem::is_directory(path, error))
            return {false, "not a folder: " + path};
        return {};
    }

    void removeIgnoringErrors(const std::string& path) override { ::unlink(path.c_str()); }

    FileResult copy(const std::string& from, const std::string& to) override {
        int in = -1;
        do {
            in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
        } while (in < 0 && errno == EINTR);
        if (in < 0)
            return failure(errno);
        const int out = openNew(to);
        if (out < 0) {
            // Saved before close(), which may overwrite errno.
            const int error = errno;
            ::close(in);
            return failure(error);
        }
        int error = 0;
        char buffer[1 << 16];
        for (;;) {
            const ssize_t n = ::read(in, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                error = errno;
                break;
            }
            if (n == 0)
                break;
            if (!writeAll(out, buffer, static_cast<std::size_t>(n))) {
                // Must be read right after writeAll, before close() runs below.
                error = errno != 0 ? errno : EIO;
                break;
            }
        }
        ::close(in);
        // Also called after a failed copy, to close `out` and report the first error; the partial
        // file remains at `to`.
        return finish(out, error);
    }

    FileResult move(const std::string& from, const std::string& to) override {
        // rename() cannot cross file systems; it then fails with EXDEV and leaves both names
        // untouched.
        return ::rename(from.c_str(), to.c_str()) == 0 ? FileResult{} : failure(errno);
    }

    FileResult writeNew(const std::string& path, const std::string& text) override {
        const int out = openNew(path);
        if (out < 0)
            return failure(errno);
        const int error = writeAll(out, text.data(), text.size()) ? 0 : (errno != 0 ? errno : EIO);
        return finish(out, error);
    }

    std::optional<std::uint64_t> size(const std::string& path) override {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0)
            return std::nullopt;
        return static_cast<std::uint64_t>(info.st_size);
    }
};

}  // namespace

std::unique_ptr<FileOps> systemFileOps() { return std::make_unique<PosixFileOps>(); }

}  // namespace ravelto::platform
