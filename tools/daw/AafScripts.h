#pragma once
// The user-interface scripts that drive each DAW's AAF import through the
// "System Events" application. Each answers "ok" when the import dialogs have
// closed and "error:close" when they did not close in time.

#include <string>

namespace ravelto::daw {

// The staging path as typed into the file dialog's go-to-folder field.
inline constexpr const char* kTypedStagingPath = "~/Desktop/rv_import.aaf";

// `appName` comes from the running applications and is written into the
// script only as an escaped string literal.
std::string cubaseImportScript(const std::string& appName);
std::string studioOneImportScript();
std::string reaperImportScript();

}  // namespace ravelto::daw
