#pragma once

#include <string_view>

#include "model/TakeCase.h"

namespace ravelto::takes {

// Audio Units learn about recording only in Apple's own hosts; Live depends
// on the companion's script; other formats need a host we know and a format
// that carries the record state (VST3, AAX).
model::TakeCase takeCaseFor(std::string_view hostKey, std::string_view formatToken, bool liveScriptIsUp);

}  // namespace ravelto::takes
