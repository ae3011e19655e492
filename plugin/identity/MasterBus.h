#pragma once

#include <string_view>

namespace ravelto::identity {

// Whether a host track name denotes the master bus: the usual names of the
// DAWs' main outputs ("Master", "Stereo Out", ...) and "Master <digits>",
// compared after trimming blanks and folding ASCII case.
bool isMasterBusName(std::string_view hostTrackName);

}  // namespace ravelto::identity
