#include "diagnostics/RotatingLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <ctime>

namespace ravelto::diagnostics {
namespace {

std::int64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

bool sameFile(const struct stat& st, std::uint64_t device, std::uint64_t inode) {
    return std::uint64_t(st.st_dev) == device && std::uint64_t(st.st_ino) == inode;
}

}  // namespace

RotatingLog::RotatingLog(std::string filePath, std::int64_t rotateAt, std::int64_t checkInterval,
                         std::int64_t checkEvery)
    : path(std::move(filePath)),
      rotatedPath(path + ".1"),
      rotateAtBytes(rotateAt),
      checkIntervalNs(checkInterval),
      checkEveryBytes(checkEvery) {}

RotatingLog::~RotatingLog() {
    if (fd >= 0)
        ::close(fd);
}

std::int32_t RotatingLog::rotationCount() {
    std::lock_guard lock(mutex);
    return rotations;
}

bool RotatingLog::isDropping() {
    std::lock_guard lock(mutex);
    return dropping;
}

bool RotatingLog::openLocked() {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    // Owner-only: the file holds session codes and paths. O_NOFOLLOW refuses a
    // symbolic link planted at the path.
    const int opened = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (opened < 0)
        return false;
    struct stat st {};
    if (::fstat(opened, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(opened);
        return false;
    }
    fd = opened;
    device = std::uint64_t(st.st_dev);
    inode = std::uint64_t(st.st_ino);
    size = std::int64_t(st.st_size);
    renameFailed = false;
    dropping = false;
    return true;
}

void RotatingLog::enterDropLocked() {
    if (!dropping && fd >= 0) {
        char notice[200];
        int n = std::snprintf(notice, sizeof notice,
                              "LOG-ROTATE: cannot rotate %s (errno=%d) — dropping lines until it is "
                              "rotated or removed\n",
                              path.c_str(), lastErrno);
        if (n > 0) {
            if (n > int(sizeof notice) - 1)
                n = int(sizeof notice) - 1;
            [[maybe_unused]] const ssize_t written = ::write(fd, notice, std::size_t(n));
        }
    }
    dropping = true;
}

void RotatingLog::rotateLocked() {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return;  // another process is rotating
    struct stat again {};
    if (::stat(path.c_str(), &again) != 0 || !sameFile(again, device, inode) ||
        std::int64_t(again.st_size) < rotateAtBytes) {
        // Someone else rotated between our check and the lock.
        ::flock(fd, LOCK_UN);
        openLocked();
        return;
    }
    renameFailed = ::rename(path.c_str(), rotatedPath.c_str()) != 0;
    if (renameFailed)
        lastErrno = errno;
    ::flock(fd, LOCK_UN);
    if (!renameFailed) {
        ++rotations;
        openLocked();
    }
}

void RotatingLog::checkLocked(std::int64_t nowNs) {
    lastCheckNs = nowNs;
    bytesSinceCheck = 0;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        openLocked();  // removed: start a fresh file
        return;
    }
    if (fd < 0 || !sameFile(st, device, inode)) {
        if (!openLocked())
            return;
        if (::fstat(fd, &st) != 0)
            return;
    }
    size = std::int64_t(st.st_size);
    if (size < rotateAtBytes) {
        dropping = false;
        return;
    }
    rotateLocked();
    if (renameFailed && size >= 2 * rotateAtBytes)
        enterDropLocked();
}

void RotatingLog::writeLine(const char* data, std::size_t length) {
    std::lock_guard lock(mutex);
    const std::int64_t now = monotonicNs();
    const bool checkDue = bytesSinceCheck >= checkEveryBytes || now < lastCheckNs || lastCheckNs == 0 ||
                          now - lastCheckNs >= checkIntervalNs;
    if (checkDue)
        checkLocked(now);

    if (fd >= 0 && !dropping) {
        const ssize_t written = ::write(fd, data, length);
        if (written > 0) {
            bytesSinceCheck += written;
            size += written;
        }
        if (renameFailed && size >= 2 * rotateAtBytes)
            enterDropLocked();
    }
}

}  // namespace ravelto::diagnostics
