#pragma once
// wavpush-live: places a finished take in Live's user library with its JSON
// description and, when Live runs, brings it to the front with a notice.

#include <string>
#include <vector>

#include "daw/ImportServices.h"
#include "daw/ToolRun.h"

namespace ravelto::daw {

// Relative to the home folder.
inline constexpr const char* kLiveLibraryFolder = "/Music/Ableton/User Library/Samples/Imported/Ravelto";

struct LiveTake {
    std::string wavPath;
    std::int64_t trackIndex = -1;
    std::string trackName = "Ravelto Take";
    double positionBeats = 0.0;
};

// The arguments after the program name; nullopt without a wavPath.
std::optional<LiveTake> parseLiveArgs(const std::vector<std::string>& args);

// The file name (last path component) and base name (without extension).
std::string fileNameOf(const std::string& path);
std::string baseNameOf(const std::string& fileName);

// The notification script for Live, with the take's base name as subtitle.
std::string liveNotificationScript(const std::string& baseName);

// `createdAt` is the description's time stamp.
ToolRun runLiveImport(const std::vector<std::string>& args, ImportServices services, const std::string& createdAt);

}  // namespace ravelto::daw
