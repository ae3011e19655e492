#pragma once

#include <string>

namespace ravelto {

// The folder the companion shares with the plug-in: "<home>/Ravelto".
std::string companionFolder();

// Reads the session code the companion leaves in "<folder>/.session-code":
// the whole file, trimmed. Missing, unreadable, a directory or blank all
// give an empty code; the file is optional, so nothing is reported.
std::string readSessionCodeFile(const std::string& companionFolderPath);

}  // namespace ravelto
