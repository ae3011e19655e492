#pragma once
// The file operations the import tools need, with atomic moves: a file gets
// its final name only by a rename within one folder, so a reader never sees
// it half written. Real on every POSIX system; tests use an in-memory fake.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace ravelto::platform {

struct FileResult {
    bool ok = true;
    std::string error;  // the system's description when !ok
};

class FileOps {
public:
    virtual ~FileOps() = default;
    // The user's home folder without a trailing slash; empty when unknown.
    virtual std::string homeFolder() = 0;
    virtual bool exists(const std::string& path) = 0;
    // A regular file, following symbolic links.
    virtual bool isRegularFile(const std::string& path) = 0;
    // Both paths name the same file (same device and inode).
    virtual bool sameFile(const std::string& a, const std::string& b) = 0;
    virtual FileResult createDirectories(const std::string& path) = 0;
    virtual void removeIgnoringErrors(const std::string& path) = 0;
    // Copies into a new file; fails if `to` already exists.
    virtual FileResult copy(const std::string& from, const std::string& to) = 0;
    // Renames atomically, replacing `to`.
    virtual FileResult move(const std::string& from, const std::string& to) = 0;
    // Writes a new file with the text and flushes it to the disk.
    virtual FileResult writeNew(const std::string& path, const std::string& text) = 0;
    virtual std::optional<std::uint64_t> size(const std::string& path) = 0;
};

std::unique_ptr<FileOps> systemFileOps();

}  // namespace ravelto::platform
