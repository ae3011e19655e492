/*
 * Finds the per-user folder and reads the session code kept in it. A missing, unreadable or blank
 * file gives the same empty string, so callers have one case to handle.
 */
#include "SessionCodeFile.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace ravelto {

std::string companionFolder() {
    const char* home = std::getenv("HOME");
    std::string base = home != nullptr ? home : "";
    if (base.empty()) {
        // The user database is asked only when HOME is unset or empty.
        if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_dir != nullptr)
            base = pw->pw_dir;
    }
    return base + "/Ravelto";
}

std::string readSessionCodeFile(const std::string& folder) {
    const std::string path = folder + "/.session-code";
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return {};
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::stringstream content;
    content << in.rdbuf();
    std::string code = content.str();
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    std::size_t begin = 0;
    std::size_t end = code.size();
    while (begin < end && blank(code[begin])) ++begin;
    while (end > begin && blank(code[end - 1])) --end;
    // For a file of blanks alone, begin has reached end and the result is empty; blanks inside the
    // code are kept.
    return code.substr(begin, end - begin);
}

}  // namespace ravelto
