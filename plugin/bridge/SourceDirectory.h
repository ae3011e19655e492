#pragma once

// The companion's list of sources a Receive instance can listen to. The
// message thread replaces it whole on each "dir"; the editor copies it and
// watches the version to know when to reload its picker.
//
// Threads: replace on the message thread; copy and version on any thread.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/ControlMessages.h"

namespace ravelto::bridge {

class SourceDirectory {
public:
    // Swaps the list in, then bumps the version. Returns the "RCV-DIR" text:
    // the count of all entries and the first 8 as "user — name".
    std::string replace(std::vector<BridgeSource> sources);
    std::vector<BridgeSource> copy() const;
    std::int32_t version() const noexcept { return versionCounter_.load(); }

private:
    mutable std::mutex mutex_;
    std::vector<BridgeSource> entries_;
    std::atomic<std::int32_t> versionCounter_{0};
};

}  // namespace ravelto::bridge
