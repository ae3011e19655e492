/*
 * Translates the numeric event, thread and phase codes of a breadcrumb into fixed text by table
 * lookup.
 */
#include "diagnostics/Breadcrumbs.h"

namespace ravelto::diagnostics {
namespace {
// The position is the code: 2 gives "instance-destroyed". Inserting a name in the middle would
// rename all codes after it.
constexpr const char* kEventNames[] = {
    "unknown",          "instance-created",    "instance-destroyed", "prepare",        "sample-rate",
    "block-size",       "block-over-declared", "transport-play",     "transport-stop", "record-start",
    "record-stop",      "bridge-dial-ok",      "bridge-dial-fail",   "bridge-drop",    "hello",
    "cloud-open",       "cloud-closed",        "app-status",         "stem-drop",      "send-drop",
    "receive-mix-skip", "bridge-resync",       "monitor-overflow",   "bad-frame",      "route-refused",
    "cloud-refused",    "receive-refused",
};
constexpr const char* kThreadNames[] = {"?", "audio", "msg", "socket", "host"};
constexpr const char* kPhaseNames[] = {"", "start", "ongoing", "end", "while-down"};
}  // namespace

const char* crumbKindName(std::uint16_t event) {
    // The table has 27 entries, so codes 0 to 26 are looked up and larger ones fall back to
    // "unknown" instead of reading past the end.
    return event < sizeof kEventNames / sizeof *kEventNames ? kEventNames[event] : "unknown";
}

const char* crumbThreadName(std::uint8_t thread) {
    return thread < sizeof kThreadNames / sizeof *kThreadNames ? kThreadNames[thread] : "?";
}

const char* crumbPhaseName(std::uint8_t phase) {
    return phase < sizeof kPhaseNames / sizeof *kPhaseNames ? kPhaseNames[phase] : "";
}

}  // namespace ravelto::diagnostics
