/*
 * Appends lines to a shared file and moves it aside to a ".1" name when it grows too large.
 * writeLine holds mutex_ throughout, runs checkLocked when a check is due, then writes. The check
 * compares the file now at the path with the open descriptor, reopens if they differ, and calls
 * rotateLocked at the size limit. Functions with names ending in Locked expect the caller to hold
 * mutex_.
 */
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

// Device and inode together identify a file, so a new file under the same name is noticed.
bool sameFile(const struct stat& st, std::uint64_t device, std::uint64_t inode) {
    return std::uint64_t(st.st_dev) == device && std::uint64_t(st.st_ino) == inode;
}

}  // namespace

RotatingLog::RotatingLog(std::string filePath, std::int64_t rotateAt, std::int64_t checkInterval,
                         std::int64_t checkEvery)
    : path_(std::move(filePath)),
      rotatedPath_(path_ + ".1"),
      rotateAtBytes_(rotateAt),
      checkIntervalNs_(checkInterval),
      checkEveryBytes_(checkEvery) {}

RotatingLog::~RotatingLog() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::int32_t RotatingLog::rotationCount() {
    std::lock_guard lock(mutex_);
    return rotations_;
}

bool RotatingLog::isDropping() {
    std::lock_guard lock(mutex_);
    return dropping_;
}

// On failure fd_ stays -1 and lines are discarded until a later check manages to open the file.
bool RotatingLog::openLocked() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // Owner-only: the file holds session codes and paths. O_NOFOLLOW refuses a
    // symbolic link planted at the path.
    const int opened = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (opened < 0)
        return false;
    struct stat st {};
    // Tests the opened descriptor rather than the path, which could name another file by now.
    if (::fstat(opened, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(opened);
        return false;
    }
    fd_ = opened;
    device_ = std::uint64_t(st.st_dev);
    inode_ = std::uint64_t(st.st_ino);
    size_ = std::int64_t(st.st_size);
    renameFailed_ = false;
    dropping_ = false;
    return true;
}

void RotatingLog::enterDropLocked() {
    // The notice is written once on entering the dropping state, while the descriptor is still
    // open.
    if (!dropping_ && fd_ >= 0) {
        char notice[200];
        int n = std::snprintf(notice, sizeof notice,
                              "LOG-ROTATE: cannot rotate %s (errno=%d) — dropping lines until it is "
                              "rotated or removed\n",
                              path_.c_str(), lastErrno_);
        if (n > 0) {
            if (n > int(sizeof notice) - 1)
                n = int(sizeof notice) - 1;
            [[maybe_unused]] const ssize_t written = ::write(fd_, notice, std::size_t(n));
        }
    }
    dropping_ = true;
}

void RotatingLog::rotateLocked() {
    // Does not wait for the lock: the caller keeps appending to the file it has, and a later check
    // notices the rename.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0)
        return;  // another process is rotating
    struct stat again {};
    // Looks again under the lock. Renaming without this could move another process's fresh, small
    // file over the full ".1" file.
    if (::stat(path_.c_str(), &again) != 0 || !sameFile(again, device_, inode_) ||
        std::int64_t(again.st_size) < rotateAtBytes_) {
        // Someone else rotated between our check and the lock.
        ::flock(fd_, LOCK_UN);
        openLocked();
        return;
    }
    renameFailed_ = ::rename(path_.c_str(), rotatedPath_.c_str()) != 0;
    if (renameFailed_)
        lastErrno_ = errno;
    ::flock(fd_, LOCK_UN);
    if (!renameFailed_) {
        ++rotations_;
        // After the rename fd_ still points at the old file, so a new one must be opened at the
        // path.
        openLocked();
    }
}

void RotatingLog::checkLocked(std::int64_t nowNs) {
    lastCheckNs_ = nowNs;
    bytesSinceCheck_ = 0;
    struct stat st {};
    // lstat describes a link itself instead of its target, so a link at the path does not match
    // the open file.
    if (::lstat(path_.c_str(), &st) != 0) {
        openLocked();  // removed: start a fresh file
        return;
    }
    if (fd_ < 0 || !sameFile(st, device_, inode_)) {
        if (!openLocked())
            return;
        if (::fstat(fd_, &st) != 0)
            return;
    }
    size_ = std::int64_t(st.st_size);
    if (size_ < rotateAtBytes_) {
        dropping_ = false;
        return;
    }
    rotateLocked();
    // With the 20 MiB default, rotation is tried from 20 MiB, and lines are dropped from 40 MiB if
    // the rename failed.
    if (renameFailed_ && size_ >= 2 * rotateAtBytes_)
        enterDropLocked();
}

void RotatingLog::writeLine(const char* data, std::size_t length) {
    std::lock_guard lock(mutex_);
    const std::int64_t now = monotonicNs();
    // lastCheckNs_ is 0 before the first line, so that line forces the check that opens the file.
    const bool checkDue = bytesSinceCheck_ >= checkEveryBytes_ || now < lastCheckNs_ || lastCheckNs_ == 0 ||
                          now - lastCheckNs_ >= checkIntervalNs_;
    if (checkDue)
        checkLocked(now);

    if (fd_ >= 0 && !dropping_) {
        const ssize_t written = ::write(fd_, data, length);
        if (written > 0) {
            bytesSinceCheck_ += written;
            // Counts just this object's bytes; what other processes appended is picked up by the
            // next check.
            size_ += written;
        }
        if (renameFailed_ && size_ >= 2 * rotateAtBytes_)
            enterDropLocked();
    }
}

}  // namespace ravelto::diagnostics
