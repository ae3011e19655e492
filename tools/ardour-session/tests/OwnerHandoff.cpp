/*
 * Each poll lists the folder for questions, picks an owner from freshly fetched STATS and leaves
 * the answer as a file beside the question. The questions are not deleted here, so the object
 * remembers between calls which passes it has answered and which takes it has used up. Both are
 * recorded only once the answer has its final name. The search for the owner keeps no state of its
 * own.
 */
#include "ardour-session/tests/OwnerHandoff.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <system_error>

namespace fs = std::filesystem;

namespace ravelto::ardour_session {

namespace {

std::int64_t integerOf(const nlohmann::json& object, const char* key, std::int64_t absent) {
    const auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? it->get<std::int64_t>() : absent;
}

// A track name the session can look up: what the plug-in said in its
// hello, so anything; the session compares it with its own names.
bool plausibleTrackName(const std::string& name) {
    // The answer is one line of text, so a name with a line break or another control character is
    // refused. The limit counts bytes, and bytes from 0x80 up pass, which lets UTF-8 names
    // through.
    if (name.empty() || name.size() > 64)
        return false;
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    return true;
}

}  // namespace

std::optional<NamedOwner> ownerOfOpenTake(const nlohmann::json& stats, const std::set<std::string>& alreadyNamed) {
    if (!stats.is_object())
        return std::nullopt;
    const auto takes = stats.find("takes");
    const auto conns = stats.find("conns");
    if (takes == stats.end() || !takes->is_array() || conns == stats.end() || !conns->is_array())
        return std::nullopt;
    const nlohmann::json* open = nullptr;
    for (const nlohmann::json& take : *takes) {
        // An open take has an explicit stopMs of -1; a missing one reads as 0 and rules the take
        // out.
        if (!take.is_object() || !take.value("started", false) || integerOf(take, "stopMs", 0) != -1)
            continue;
        const auto id = take.find("takeId");
        if (id == take.end() || !id->is_string() || alreadyNamed.count(id->get<std::string>()) != 0)
            continue;
        // With >= a tie goes to the later entry: of startMs 100, 250 and 250 the third is kept.
        if (open == nullptr || integerOf(take, "startMs", -1) >= integerOf(*open, "startMs", -1))
            open = &take;
    }
    if (open == nullptr)
        return std::nullopt;
    const auto owners = open->find("ownerConns");
    if (owners == open->end() || !owners->is_array())
        return std::nullopt;
    // With ownerConns [3, 7] and connection 7 closed or nameless, the walk falls back to 3.
    for (auto owner = owners->rbegin(); owner != owners->rend(); ++owner) {
        if (!owner->is_number_integer())
            continue;
        for (const nlohmann::json& conn : *conns) {
            if (!conn.is_object() || integerOf(conn, "id", -1) != owner->get<std::int64_t>() ||
                !conn.value("open", false))
                continue;
            const auto track = conn.find("trackName");
            if (track == conn.end() || !track->is_string() || !plausibleTrackName(track->get<std::string>()))
                continue;
            return NamedOwner{owner->get<int>(), track->get<std::string>(), (*open)["takeId"].get<std::string>()};
        }
    }
    return std::nullopt;
}

void OwnerHandoff::poll() {
    static const std::regex want(R"(want-(\d{1,2}))");
    std::error_code error;
    // Sorted by number, so pass 2 is served before pass 10 whatever order the folder lists them
    // in.
    std::set<int> asked;
    for (const auto& entry : fs::directory_iterator(folder_, error)) {
        std::smatch m;
        const std::string name = entry.path().filename().string();
        if (std::regex_match(name, m, want))
            asked.insert(std::stoi(m[1].str()));
    }
    for (const int pass : asked) {
        if (named_.count(pass) != 0)
            continue;
        const std::optional<NamedOwner> owner = ownerOfOpenTake(stats_(), takes_);
        // Higher passes wait as well, which gives the next take to open to the lowest unanswered
        // pass.
        if (!owner)
            return;
        // Written whole, then renamed: the session never reads half a name.
        const std::string answer = folder_ + "/owner-" + std::to_string(pass);
        {
            std::ofstream out(answer + ".part", std::ios::trunc);
            out << owner->track << "\n";
        }
        fs::rename(answer + ".part", answer, error);
        // Neither the pass nor the take is recorded yet, so the next poll tries again.
        if (error)
            return;
        named_[pass] = *owner;
        takes_.insert(owner->takeId);
    }
}

}  // namespace ravelto::ardour_session
