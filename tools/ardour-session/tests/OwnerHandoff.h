#pragma once

// The Ardour session takes away the plug-in that owns the take mid-take, but
// only the companion knows which instance that is. The session asks by
// writing `want-N` (N its pass) into a folder and waits, bounded, for
// `owner-N` naming the owner's track; this answers from companion-sim's
// STATS while the session runs.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace ravelto::ardour_session {

struct NamedOwner {
    int conn = 0;
    std::string track;
    std::string takeId;
};

// The instance speaking for the take being recorded now: of the takes that
// started and have no stop yet, and are not in `alreadyNamed`, the last to
// start; of its owners, the last one on an open connection with a track
// name. Nothing when STATS has no such take (or is not what it should be).
std::optional<NamedOwner> ownerOfOpenTake(const nlohmann::json& stats, const std::set<std::string>& alreadyNamed);

class OwnerHandoff {
public:
    // `stats` fetches companion-sim's STATS (null when it cannot).
    OwnerHandoff(std::string folder, std::function<nlohmann::json()> stats)
        : folder_(std::move(folder)), stats_(std::move(stats)) {}

    // Answers every question the session has asked and not had answered;
    // one whose take has not started yet is answered on a later call.
    void poll();

    // Pass -> the owner named for it.
    const std::map<int, NamedOwner>& named() const { return named_; }

private:
    std::string folder_;
    std::function<nlohmann::json()> stats_;
    std::map<int, NamedOwner> named_;
    std::set<std::string> takes_;
};

}  // namespace ravelto::ardour_session
