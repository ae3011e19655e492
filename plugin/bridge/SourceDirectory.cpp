#include "bridge/SourceDirectory.h"

namespace ravelto::bridge {

std::string SourceDirectory::replace(std::vector<BridgeSource> sources) {
    {
        std::lock_guard lock(mutex);
        entries.swap(sources);
    }
    versionCounter.fetch_add(1);
    std::lock_guard lock(mutex);
    std::string text = "RCV-DIR n=" + std::to_string(entries.size()) + " names='";
    for (std::size_t i = 0; i < entries.size() && i < 8; ++i) {
        if (i > 0)
            text += ",";
        text += entries[i].user + " — " + entries[i].name;
    }
    return text + "'";
}

std::vector<BridgeSource> SourceDirectory::copy() const {
    std::lock_guard lock(mutex);
    return entries;
}

}  // namespace ravelto::bridge
