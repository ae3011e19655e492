// Linux: the processes of this user, oldest process id first, each named by
// its first command-line argument.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/running-apps/RunningApps.h"

namespace ravelto::platform {
namespace {

// Handed out by missingBundleIdService(); list() leaves bundleIdentifier as nullopt for each
// entry, so this text is how a caller learns why.
constexpr const char* kBundleIdService = "application bundle identifiers (macOS only)";

// /proc files report no size, so they are read until the end; a command
// line longer than the limit is cut, which keeps its first argument.
bool readSmallFile(const std::string& path, std::string& text) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[4096];
    // The limit is tested before each read of up to 4096 bytes, so the text can end slightly above
    // it, at most 65535 + 4096 = 69631 bytes.
    while (text.size() < 65536) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal can interrupt a read before any data arrives; the read is simply repeated.
        if (n < 0 && errno == EINTR)
            continue;
        // A read error ends the loop just like the end of the file, so true means only that the
        // file opened, and text may be empty or partial.
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

// Accepts digits only, so entries such as "self" or "12a" are passed over. pid is written only on
// success.
bool parsePid(const char* name, long& pid) {
    if (name[0] == '\0')
        return false;
    long value = 0;
    for (const char* p = name; *p != '\0'; ++p) {
        // The bound is tested before the next digit is added, so the largest result is 100000000 *
        // 10 + 9 = 1000000009, which fits even a 32-bit long.
        if (*p < '0' || *p > '9' || value > 100000000)
            return false;
        value = value * 10 + (*p - '0');
    }
    pid = value;
    return true;
}

class ProcRunningApps final : public RunningApps {
public:
    std::vector<RunningApp> list() override {
        std::vector<std::pair<long, RunningApp>> found;
        DIR* proc = opendir("/proc");
        if (proc == nullptr)
            return {};
        const uid_t me = getuid();
        while (dirent* entry = readdir(proc)) {
            long pid = 0;
            if (!parsePid(entry->d_name, pid))
                continue;
            const std::string base = std::string("/proc/") + entry->d_name;
            struct stat info {};
            // A process can end between readdir() and stat(); it is then skipped like one owned by
            // another user.
            if (stat(base.c_str(), &info) != 0 || info.st_uid != me)
                continue;
            std::string cmdline;
            std::string comm;
            // Both results are ignored because a file that cannot be opened leaves its string
            // empty, and the checks below work on that.
            readSmallFile(base + "/cmdline", cmdline);
            readSmallFile(base + "/comm", comm);
            if (cmdline.empty())
                continue;  // kernel threads and processes that just ended
            std::string name = processDisplayName(cmdline, comm);
            if (name.empty())
                continue;
            found.push_back({pid, RunningApp{std::move(name), std::nullopt}});
        }
        closedir(proc);
        // readdir() promises no order, so the process ids kept beside the apps give the order and
        // are then dropped.
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<RunningApp> apps;
        for (auto& [pid, app] : found)
            apps.push_back(std::move(app));
        return apps;
    }
    const char* missingBundleIdService() override { return kBundleIdService; }
};

}  // namespace

// "/usr/bin/python3", NUL, "run.py" gives "python3". Without a NUL, find() returns npos and the
// whole text is the first argument. A first argument that is empty or ends in a slash leaves
// nothing, and comm is used.
std::string processDisplayName(const std::string& cmdline, const std::string& comm) {
    std::string first = cmdline.substr(0, cmdline.find('\0'));
    const std::size_t slash = first.find_last_of('/');
    if (slash != std::string::npos)
        first.erase(0, slash + 1);
    if (!first.empty())
        return first;
    std::string shortName = comm;
    // The kernel ends the comm text with a newline, which must not become part of the name.
    while (!shortName.empty() && (shortName.back() == '\n' || shortName.back() == '\r'))
        shortName.pop_back();
    return shortName;
}

std::unique_ptr<RunningApps> systemRunningApps() { return std::make_unique<ProcRunningApps>(); }

}  // namespace ravelto::platform
