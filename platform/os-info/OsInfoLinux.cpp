// Linux: the distribution's os-release file; without one, the kernel's name
// and release from uname.

#include <sys/utsname.h>

#include <fstream>
#include <sstream>

#include "platform/os-info/OsInfo.h"

namespace ravelto::platform {
namespace {

// Strips one pair of quotes only when both ends carry the same mark, so a lone quote character
// stays. A backslash is dropped and the character after it kept; one at the very end has nothing
// to escape and is kept itself.
std::string unquote(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size())
            ++i;  // shell escapes such as \" and \$
        out.push_back(value[i]);
    }
    return out;
}

// Leaves the text untouched when the file cannot be opened, and an empty file still counts as
// read.
bool readFile(const char* path, std::string& text) {
    std::ifstream in(path);
    if (!in)
        return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    return true;
}

}  // namespace

OsVersion parseOsRelease(std::string_view text) {
    OsVersion result;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // Without a final newline the end is npos, and substr then takes all the remaining text.
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // The carriage return has to go before unquoting, or the last character would not be the
        // closing quote and both quotes would stay.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        const std::string_view key = line.substr(0, eq);
        // The key must match exactly, so PRETTY_NAME is ignored; if a key is repeated, the last
        // line wins.
        if (key == "NAME")
            result.name = unquote(line.substr(eq + 1));
        if (key == "VERSION_ID")
            result.version = unquote(line.substr(eq + 1));
    }
    return result;
}

OsVersion operatingSystemVersion() {
    OsVersion result;
    std::string text;
    // The second path is tried only if the first cannot be opened, and uname only if neither can.
    // A file that lacks a key gets the defaults below, not the kernel's values.
    if (readFile("/etc/os-release", text) || readFile("/usr/lib/os-release", text)) {
        result = parseOsRelease(text);
    } else if (utsname names{}; uname(&names) == 0) {
        result.name = names.sysname;
        result.version = names.release;
    }
    if (result.name.empty())
        result.name = "Linux";
    if (result.version.empty())
        result.version = "unknown";
    return result;
}

}  // namespace ravelto::platform
