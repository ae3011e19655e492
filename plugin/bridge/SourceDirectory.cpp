/*
 * Keeps one list behind a mutex, replaced whole and handed out only as copies, so no reader holds
 * a reference into it.
 */
#include "bridge/SourceDirectory.h"

namespace ravelto::bridge {

std::string SourceDirectory::replace(std::vector<BridgeSource> sources) {
    {
        std::lock_guard lock(mutex_);
        entries_.swap(sources);
    }
    // Bumped after the swap, so a reader that sees the new version copies this list or a later
    // one.
    versionCounter_.fetch_add(1);
    std::lock_guard lock(mutex_);
    std::string text = "RCV-DIR n=" + std::to_string(entries_.size()) + " names='";
    for (std::size_t i = 0; i < entries_.size() && i < 8; ++i) {
        if (i > 0)
            text += ",";
        text += entries_[i].user + " — " + entries_[i].name;
    }
    return text + "'";
}

std::vector<BridgeSource> SourceDirectory::copy() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

}  // namespace ravelto::bridge
