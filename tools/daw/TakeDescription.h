#pragma once
// The JSON description written next to a take placed in Live's library, in
// its fixed member order and layout, and the time stamp it carries.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace ravelto::daw {

struct TakeDescription {
    std::string takeId;     // the file's base name
    std::string sourceWav;  // the file's name
    std::string trackName;
    std::int64_t trackIndex = -1;
    double positionBeats = 0.0;
    std::optional<std::uint64_t> placedBytes;  // size of the placed file, when readable
    std::string createdAt;
};

// Two-space indented members, one per line, no line break after the "}".
std::string describeTake(const TakeDescription& take);

// ISO 8601 internet date-time in UTC with milliseconds, e.g.
// 2025-03-01T10:15:30.123Z.
std::string internetDateTime(std::chrono::system_clock::time_point when);

}  // namespace ravelto::daw
