#pragma once
// The user's running applications in the platform's order. A macOS backend
// asks the workspace; the Linux backend reads the process table. Linux
// programs have no bundle identifiers, so that field stays empty there.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ravelto::platform {

struct RunningApp {
    std::string localizedName;
    std::optional<std::string> bundleIdentifier;  // nullopt when the platform has none
};

class RunningApps {
public:
    virtual ~RunningApps() = default;
    virtual std::vector<RunningApp> list() = 0;
    // Set when this platform cannot tell bundle identifiers at all.
    virtual const char* missingBundleIdService() = 0;
};

std::unique_ptr<RunningApps> systemRunningApps();

// The application name a Linux process goes by: the last path component of
// the first command-line argument (NUL-separated /proc cmdline text), or the
// kernel's short name when that is empty.
std::string processDisplayName(const std::string& cmdline, const std::string& comm);

}  // namespace ravelto::platform
