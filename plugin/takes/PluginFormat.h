#pragma once

#include <string_view>

namespace ravelto::takes {

// The companion's token for the plug-in format, from the framework's wrapper
// type name ("AU" -> "au", "VST3" -> "vst3", ...); "unknown" for anything
// else. Returns a string literal.
const char* pluginFormatToken(std::string_view wrapperTypeName);

}  // namespace ravelto::takes
