#pragma once

// What a companion expects of the plug-in's session messages: the hello's
// identity fields and the heartbeat's counters, with their types. Each check
// returns the problems found (empty when the message is well formed).

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ravelto::companion_sim {

std::vector<std::string> checkHello(const nlohmann::json& hello);
std::vector<std::string> checkHeartbeat(const nlohmann::json& heartbeat);

// Writes the session code the way the companion shares it with the plug-in:
// plain text in "<home>/Ravelto/.session-code". Returns false with `error`.
bool writeSessionCodeFile(const std::string& path, const std::string& code, std::string& error);
std::string defaultSessionCodePath();

}  // namespace ravelto::companion_sim
