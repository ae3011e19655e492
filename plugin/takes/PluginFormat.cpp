/*
 * Looks up the framework's wrapper type name in a small table and returns the matching token.
 */
#include "takes/PluginFormat.h"

namespace ravelto::takes {

namespace {
struct FormatRow {
    std::string_view wrapperTypeName;
    const char* token;
};
constexpr FormatRow kFormatRows[] = {
    {"AU", "au"},       {"AUv3", "auv3"}, {"VST3", "vst3"},
    {"VST", "vst"},     {"AAX", "aax"},   {"Standalone", "standalone"},
    {"Unity", "unity"}, {"LV2", "lv2"},
};
}  // namespace

// The whole name must match, case included, so "VST" cannot catch "VST3" and the row order is
// free.
const char* pluginFormatToken(std::string_view wrapperTypeName) {
    for (const auto& row : kFormatRows)
        if (wrapperTypeName == row.wrapperTypeName)
            return row.token;
    return "unknown";
}

}  // namespace ravelto::takes
