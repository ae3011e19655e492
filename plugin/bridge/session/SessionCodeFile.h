#pragma once

#include <string>

namespace ravelto::bridge {

// The folder the companion shares with the plug-in: "<home>/Ravelto".
std::string companionFolder();

// What "<folder>/.session-code" holds: the whole file, trimmed of white
// space around it.
struct SessionCodeReading {
    enum class Status {
        Absent,      // missing, or a directory
        Unreadable,  // present but could not be read
        NotText,     // not valid UTF-8: never adopted, since it would travel in every hello
        Ok,
    };
    Status status = Status::Absent;
    std::string code;  // only with Ok; may be empty (a blank file)
};
SessionCodeReading readSessionCode(const std::string& companionFolderPath);

// The code when the file could be read as text; empty otherwise. The file is
// optional, so nothing is reported.
std::string readSessionCodeFile(const std::string& companionFolderPath);

}  // namespace ravelto::bridge
