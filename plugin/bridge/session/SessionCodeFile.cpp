/*
 * Locates the shared folder and reads the session code from it. The reader narrows the status as
 * it goes, from absent through unreadable to text, and the plain string form folds every failure
 * into an empty code.
 */
#include "bridge/session/SessionCodeFile.h"

#include <pwd.h>
#include <unistd.h>

#include <sys/stat.h>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "bridge/BridgeJson.h"

namespace ravelto::bridge {

std::string companionFolder() {
    const char* home = std::getenv("HOME");
    std::string base = home != nullptr ? home : "";
    // An empty HOME counts as unset, and the user database is asked instead. If that fails too,
    // the result is "/Ravelto".
    if (base.empty()) {
        if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_dir != nullptr)
            base = pw->pw_dir;
    }
    return base + "/Ravelto";
}

SessionCodeReading readSessionCode(const std::string& folder) {
    SessionCodeReading reading;
    const std::string path = folder + "/.session-code";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return reading;
    // Set before opening, so the early returns below report a file that exists but gave no
    // content.
    reading.status = SessionCodeReading::Status::Unreadable;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return reading;
    std::stringstream content;
    content << in.rdbuf();
    if (in.bad())
        return reading;
    const std::string text = content.str();
    if (!bridgejson::isValidUtf8(text)) {
        reading.status = SessionCodeReading::Status::NotText;
        return reading;
    }
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    // Stopping at begin keeps the length from going negative; a file of blanks only ends as Ok
    // with an empty code.
    while (end > begin && blank(text[end - 1]))
        --end;
    reading.status = SessionCodeReading::Status::Ok;
    reading.code = text.substr(begin, end - begin);
    return reading;
}

std::string readSessionCodeFile(const std::string& folder) {
    SessionCodeReading reading = readSessionCode(folder);
    return reading.status == SessionCodeReading::Status::Ok ? std::move(reading.code) : std::string();
}

}  // namespace ravelto::bridge
