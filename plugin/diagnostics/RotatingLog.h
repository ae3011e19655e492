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

    const std::string& filePath() const { return path; }
    std::int32_t rotationCount();
    bool isDropping();

private:
    bool openLocked();
    void enterDropLocked();
    void checkLocked(std::int64_t nowNs);
    void rotateLocked();

    const std::string path;
    const std::string rotatedPath;
    const std::int64_t rotateAtBytes;
    const std::int64_t checkIntervalNs;
    const std::int64_t checkEveryBytes;

    std::mutex mutex;
    std::int64_t lastCheckNs = 0;
    std::int64_t bytesSinceCheck = 0;
    int fd = -1;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    bool renameFailed = false;
    bool dropping = false;
    std::int32_t rotations = 0;
    std::int32_t lastErrno = 0;
};

}  // namespace ravelto::diagnostics
