/*
 * Turns what is known about the host into a short key by two separate searches. The description is
 * compared, case included, with a table of prefixes; the path is searched without regard to ASCII
 * case for words at the start of its components. resolveHostKey joins them and looks at the path
 * only when the description gave "unknown". That word is the shared signal for no match, so all
 * the functions must spell it alike.
 */
#include "takes/HostKey.h"

#include <cstddef>

namespace ravelto::takes {

namespace {

// No prefix in the table begins another one, so the order decides nothing yet; it would once a
// longer form of an existing prefix is added.
struct DescriptionRow {
    std::string_view prefix;
    const char* key;
};

// Searched in order; a row matches when the description begins with it.
constexpr DescriptionRow kDescriptionRows[] = {
    {"Apple Logic", "logic"},
    {"Apple GarageBand", "garageband"},
    {"Apple MainStage", "mainstage"},
    {"Reaper", "reaper"},
    {"Ableton Live", "ableton"},
    {"Steinberg Cubase", "cubase"},
    {"Steinberg Nuendo", "nuendo"},
    {"Studio One", "studioone"},
    {"ProTools", "protools"},
    {"Bitwig Studio", "bitwig"},
    {"DigitalPerformer", "dp"},
    {"FruityLoops", "flstudio"},
    {"Reason", "reason"},
    {"auval", "auval"},
};

// Changes only A to Z and leaves other bytes alone, so the result does not depend on the locale.
constexpr char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Only text is lowered. lowerWord must already be in lower case, or its capitals can never match.
bool equalsIgnoringCase(std::string_view text, std::string_view lowerWord) {
    if (text.size() != lowerWord.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (lowerAscii(text[i]) != lowerWord[i])
            return false;
    return true;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view lowerWord) {
    return text.size() >= lowerWord.size() && equalsIgnoringCase(text.substr(0, lowerWord.size()), lowerWord);
}

// Calls visit(component, isLast) for every component between separators.
template <typename Visit>
bool anyComponent(std::string_view path, Visit visit) {
    // An empty path still yields one visit, with an empty component marked as last. A trailing
    // separator likewise makes the last component empty, and the name before it is then not last.
    std::size_t start = 0;
    while (true) {
        std::size_t end = start;
        while (end < path.size() && !isSeparator(path[end]))
            ++end;
        if (visit(path.substr(start, end - start), end == path.size()))
            return true;
        if (end == path.size())
            return false;
        start = end + 1;
    }
}

// A component start is the path's start or the character after a separator;
// the word may run on past the component (e.g. "Studio One 6.app").
bool beginsAtComponentStart(std::string_view path, std::string_view lowerWord) {
    // "C:\Apps\FL Studio 21\x.exe" matches "fl studio" after the second separator, while "My FL
    // Studio" does not, since the word starts inside a component.
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i != 0 && !isSeparator(path[i - 1]))
            continue;
        if (startsWithIgnoringCase(path.substr(i), lowerWord))
            return true;
    }
    return false;
}

}  // namespace

// A description shorter than the prefix gives a shorter substr, which compares unequal, so no
// length check is needed.
const char* hostKeyFor(std::string_view hostDescription) {
    for (const auto& row : kDescriptionRows)
        if (hostDescription.substr(0, row.prefix.size()) == row.prefix)
            return row.key;
    return "unknown";
}

const char* hostKeyForPath(std::string_view hostPath) {
    for (const std::string_view word : {"studio pro", "studio one"})
        if (beginsAtComponentStart(hostPath, word))
            return "studioone";
    for (const std::string_view word : {"osxfl", "ilbridge", "fl studio"})
        if (beginsAtComponentStart(hostPath, word))
            return "flstudio";
    // Luna must fill a whole component, so "Lunatic.app" does not match. The bare word counts only
    // as the last component, because a folder called Luna says nothing about the program in it.
    const bool luna = anyComponent(hostPath, [](std::string_view component, bool isLast) {
        return equalsIgnoringCase(component, "luna.app") || equalsIgnoringCase(component, "luna.exe") ||
               (isLast && equalsIgnoringCase(component, "luna"));
    });
    if (luna)
        return "luna";
    return "unknown";
}

const char* resolveHostKey(std::string_view hostDescription, std::string_view hostPath) {
    const char* key = hostKeyFor(hostDescription);
    // Wrapped in a string_view to compare the characters; comparing the pointers would depend on
    // how literals are stored.
    if (std::string_view(key) != "unknown")
        return key;
    return hostKeyForPath(hostPath);
}

bool isKnownHostKey(std::string_view hostKey) { return !hostKey.empty() && hostKey != "unknown"; }

}  // namespace ravelto::takes
