/*
 * Prepares host names for display by choosing between description and path, then filtering the
 * choice down to printable ASCII.
 */
#include "takes/HostText.h"

#include "takes/HostKey.h"

namespace ravelto::takes {

std::string printableAscii(std::string_view text, std::size_t maxChars) {
    std::string kept;
    for (const char c : text) {
        // The limit counts kept characters, so dropped ones use up none of it.
        if (kept.size() >= maxChars)
            break;
        // Bytes of 0x80 and above fail either way: they are negative where char is signed and
        // above 0x7e where it is not.
        if (c >= 0x20 && c <= 0x7e)
            kept.push_back(c);
    }
    return kept;
}

namespace {
// "/Applications/Studio One 6.app/Contents/MacOS/Studio One" -> "Studio One";
// a leading dot is part of the name, not an extension.
std::string_view fileNameWithoutExtension(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string_view::npos && dot != 0)
        name = name.substr(0, dot);
    return name;
}
}  // namespace

std::string helloHostName(std::string_view hostDescription, std::string_view hostPath) {
    std::string_view name = hostDescription;
    // A path that names no known host leaves the description as it is, empty or "Unknown".
    if ((name.empty() || name == "Unknown") && isKnownHostKey(hostKeyForPath(hostPath)))
        name = fileNameWithoutExtension(hostPath);
    return printableAscii(name, kHostNameMaxChars);
}

}  // namespace ravelto::takes
