#pragma once

// What a companion expects of the plug-in's playback testimony: an event it
// knows, the file's name, and positions written as decimal-digit strings
// ("start" with queued, replaced and first-block; "at" with first-block and
// completed). Returns the problems found (empty when well formed).

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ravelto::companion_sim {

std::vector<std::string> checkTestimony(const nlohmann::json& testimony);

}  // namespace ravelto::companion_sim
