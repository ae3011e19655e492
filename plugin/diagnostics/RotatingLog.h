#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace ravelto::diagnostics {

// The debug file shared by every instance in a process and by every process
// of the user that loads the plug-in. Appends rely on O_APPEND so lines of
// different processes interleave whole; only rotation is coordinated across
// processes (flock). Every error is swallowed: logging must never take the
// host down or block it for long.
class RotatingLog {
public:
    static constexpr std::int64_t kRotateAtBytes = 20 * 1024 * 1024;
    static constexpr std::int64_t kCheckIntervalNs = 1'000'000'000;
    static constexpr std::int64_t kCheckEveryBytes = 256 * 1024;

    explicit RotatingLog(std::string path, std::int64_t rotateAtBytes = kRotateAtBytes,
                         std::int64_t checkIntervalNs = kCheckIntervalNs,
                         std::int64_t checkEveryBytes = kCheckEveryBytes);
    ~RotatingLog();

    RotatingLog(const RotatingLog&) = delete;
    RotatingLog& operator=(const RotatingLog&) = delete;

    // Appends one formatted line (ending in a newline).
    void writeLine(const char* data, std::size_t length);

    const std::string& filePath() const { return path_; }
    std::int32_t rotationCount();
    bool isDropping();

private:
    bool openLocked();
    void enterDropLocked();
    void checkLocked(std::int64_t nowNs);
    void rotateLocked();

    const std::string path_;
    const std::string rotatedPath_;
    const std::int64_t rotateAtBytes_;
    const std::int64_t checkIntervalNs_;
    const std::int64_t checkEveryBytes_;

    std::mutex mutex_;
    std::int64_t lastCheckNs_ = 0;
    std::int64_t bytesSinceCheck_ = 0;
    int fd_ = -1;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    std::int64_t size_ = 0;
    bool renameFailed_ = false;
    bool dropping_ = false;
    std::int32_t rotations_ = 0;
    std::int32_t lastErrno_ = 0;
};

}  // namespace ravelto::diagnostics
