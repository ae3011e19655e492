#pragma once

// The remote output bus of each collaborator's file name, handed out once
// and kept for the life of the instance: the same name always gets the same
// bus, new names the lowest free of 1 to 8, and -1 once all eight are taken.

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace ravelto::audio {

class OutputBusAssigner {
public:
    static constexpr std::int32_t kBuses = 8;

    std::int32_t busFor(const std::string& name);

private:
    std::mutex mutex_;
    std::map<std::string, std::int32_t> busByName_;
    std::set<std::int32_t> usedBuses_;
};

}  // namespace ravelto::audio
