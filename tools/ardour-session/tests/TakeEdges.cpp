/*
 * Turns the logged lines into one record per take, in the order the takes first appear. Lines that
 * are not a readable "rec" or "rec-anchor" message are passed over in silence, while faults inside
 * such a message are noted as problems, on the take when its id is known and on the log otherwise.
 * Messages are applied in line order, so later values can replace earlier ones, except for the
 * start, where the first counts.
 */
#include "ardour-session/tests/TakeEdges.h"

#include <nlohmann/json.hpp>

namespace ravelto::ardour_session {

namespace {

using nlohmann::json;

// Sample positions travel as decimal strings.
bool decimal(const json& message, const char* key, std::int64_t& out) {
    const auto it = message.find(key);
    if (it == message.end() || !it->is_string())
        return false;
    const std::string text = it->get<std::string>();
    // Room for a sign and the 19 digits of the largest 64-bit value.
    if (text.empty() || text.size() > 20)
        return false;
    std::size_t at = text[0] == '-' ? 1 : 0;
    if (at == text.size())
        return false;
    std::int64_t value = 0;
    for (; at < text.size(); ++at) {
        // Checked before multiplying, so the next step cannot overflow whatever the digit. The
        // largest number accepted is 9223372036854775799, slightly below INT64_MAX.
        if (text[at] < '0' || text[at] > '9' || value > (INT64_MAX - 9) / 10)
            return false;
        value = value * 10 + (text[at] - '0');
    }
    out = text[0] == '-' ? -value : value;
    return true;
}

}  // namespace

TakeLog readTakeEdges(const std::vector<std::string>& lines) {
    TakeLog log;
    // Holds positions rather than pointers, since the vector may move its records as it grows.
    std::map<std::string, std::size_t> index;
    for (const std::string& line : lines) {
        if (line.rfind("AUC conn=", 0) != 0)
            continue;
        // 9 is the length of "AUC conn=", so the search starts at the connection number.
        const std::size_t space = line.find(' ', 9);
        if (space == std::string::npos)
            continue;
        int connection = -1;
        try {
            connection = std::stoi(line.substr(9, space - 9));
        } catch (const std::exception&) {
            continue;
        }
        // The final false turns off exceptions: bad JSON gives a discarded value, which fails the
        // object test below.
        const json message = json::parse(line.begin() + long(space) + 1, line.end(), nullptr, false);
        if (!message.is_object())
            continue;
        const auto type = message.find("t");
        if (type == message.end() || !type->is_string())
            continue;
        const std::string t = type->get<std::string>();
        if (t != "rec" && t != "rec-anchor")
            continue;
        const auto id = message.find("takeId");
        if (id == message.end() || !id->is_string() || id->get<std::string>().empty()) {
            log.problems.push_back("a \"" + t + "\" without a take id on conn " + std::to_string(connection));
            continue;
        }
        const std::string takeId = id->get<std::string>();
        auto [it, fresh] = index.try_emplace(takeId, log.takes.size());
        if (fresh) {
            log.takes.emplace_back();
            log.takes.back().takeId = takeId;
        }
        TakeRecord& take = log.takes[it->second];
        take.connections.insert(connection);
        std::int64_t samples = -1;
        // On failure samples stays -1, and that is what the take then stores as its start or
        // anchor.
        const bool hasSamples = decimal(message, "timeInSamples", samples);
        if (!hasSamples)
            take.problems.push_back("\"" + t + "\" without a decimal \"timeInSamples\"");
        // Optional in both message types; when missing or malformed, the take keeps the value it
        // had.
        std::int64_t punch = -1;
        if (decimal(message, "punchSamples", punch))
            take.punchSamples = punch;
        std::int64_t tolerance = 0;
        if (decimal(message, "punchToleranceFrames", tolerance) && tolerance >= 0)
            take.punchTolerance = tolerance;
        if (t == "rec-anchor") {
            ++take.anchorRevisions;
            // The last revision wins, unlike the start below.
            take.anchorSamples = samples;
            continue;
        }
        const auto recording = message.find("recording");
        if (recording == message.end() || !recording->is_boolean()) {
            take.problems.push_back("\"rec\" without a boolean \"recording\"");
            continue;
        }
        if (recording->get<bool>()) {
            // Starts at 48000 and then 96000 leave startSamples at 48000 and starts at 2, so a
            // repeat shows only in the count.
            if (take.starts++ == 0) {
                take.startSamples = samples;
                const auto pending = message.find("anchorPending");
                take.startPending = pending != message.end() && pending->is_boolean() && pending->get<bool>();
            }
        } else {
            if (take.starts == 0)
                take.problems.push_back("a stop before any start");
            // Counted even when no start came before it.
            ++take.stops;
        }
    }
    return log;
}

}  // namespace ravelto::ardour_session
