/*
 * Checks a parsed playback message field by field and gathers one sentence per problem, so a
 * single call reports several faults at once. The event name is settled first, because it decides
 * which position fields are then required or refused.
 */
#include "companion-sim/TestimonyChecks.h"

#include <cstdint>

namespace ravelto::companion_sim {

namespace {

// A position as the plug-in writes it: decimal digits, an optional minus.
bool isPosition(const nlohmann::json& value) {
    if (!value.is_string())
        return false;
    const auto& text = value.get_ref<const std::string&>();
    // The minus is skipped only when something follows it, so "-" alone fails in the digit loop
    // and "" fails on the next line. "-480" is checked from its "4".
    std::size_t i = text.size() > 1 && text[0] == '-' ? 1 : 0;
    if (i == text.size() || text.size() > 20)
        return false;
    for (; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

}  // namespace

std::vector<std::string> checkTestimony(const nlohmann::json& testimony) {
    std::vector<std::string> problems;
    // find() gives end() on a JSON value that is not an object, so an array or a number is
    // reported as missing fields instead of throwing.
    const auto field = [&testimony](const char* key) -> const nlohmann::json* {
        const auto it = testimony.find(key);
        return it == testimony.end() ? nullptr : &*it;
    };
    const nlohmann::json* event = field("event");
    const std::string name = event != nullptr && event->is_string() ? event->get<std::string>() : "";
    const bool knownEvent = name == "queued" || name == "replaced" || name == "first-block" || name == "completed";
    if (!knownEvent)
        problems.push_back("event is not queued, replaced, first-block or completed");
    const nlohmann::json* file = field("file");
    if (file == nullptr || !file->is_string() || file->get_ref<const std::string&>().empty())
        problems.push_back("file is not a non-empty string");
    // An unknown event is treated like "queued": it needs a start and must not carry an at.
    const bool wantsStart = name != "completed";
    const bool wantsAt = name == "first-block" || name == "completed";
    const nlohmann::json* start = field("start");
    if (wantsStart && (start == nullptr || !isPosition(*start)))
        problems.push_back("start is not a decimal string");
    const nlohmann::json* at = field("at");
    if (wantsAt && (at == nullptr || !isPosition(*at)))
        problems.push_back("at is not a decimal string");
    if (!wantsAt && at != nullptr)
        problems.push_back("at is not expected with " + name);
    return problems;
}

}  // namespace ravelto::companion_sim
