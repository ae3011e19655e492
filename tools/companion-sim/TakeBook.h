#pragma once

// The takes the plug-ins announced: every "rec" (start, heartbeat, stop)
// and "rec-anchor" control message, grouped by take id, with what they said
// about the anchor and the punch. A real companion saves a take on these
// edges; companion-sim reports them in STATS so tests can check one take
// per record pass, its owner, its anchor and its re-sent stops.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ravelto::companion_sim {

struct TakeRecord {
    std::string takeId;
    std::set<int> conns;                 // connections that sent any edge of it
    std::set<int> owners;                // connections that sent a recording edge (start or heartbeat)
    std::uint64_t heartbeats = 0;        // "recording": true messages after the first (the start)
    std::uint64_t stops = 0;             // "recording": false messages (the stop, re-sends, re-deliveries)
    std::uint64_t stopsBeforeStart = 0;  // of those, the ones that came before any start
    // "recording": true messages that came after the first stop: a heartbeat
    // that was overtaken, or a start heard only after its stop.
    std::uint64_t heartbeatsAfterStop = 0;
    std::uint64_t anchorRevisions = 0;
    bool startSeen = false;
    bool anchorPending = false;  // the first start said the anchor waits for the first roll
    long long startMs = -1;      // when the first start / stop arrived (the arrival clock passed to note())
    long long stopMs = -1;
    nlohmann::json anchor = nlohmann::json::object();  // the last anchor said
    nlohmann::json punch = nlohmann::json::object();   // the last punch fields said
    nlohmann::json inputWitness;                       // the last input-witness report, if any
};

class TakeBook {
public:
    // One control message of type "rec" or "rec-anchor" from connection
    // `conn`, arrived at `arrivalMs` (companion-sim's clock: milliseconds
    // since it started, the clock the stem frames' arrivals are booked on, so
    // that frames can be matched to the edges by when they came). Returns the
    // problems found (empty when well-formed); a message without a usable
    // take id is counted and not booked.
    std::vector<std::string> note(int conn, const std::string& type, const nlohmann::json& message,
                                  long long arrivalMs);

    const std::vector<TakeRecord>& takes() const { return ordered_; }
    std::uint64_t problems() const { return badMessages_; }
    std::uint64_t withoutTakeId() const { return noTakeId_; }

    // The "takes" array of STATS.
    nlohmann::json toJson() const;

private:
    std::vector<TakeRecord> ordered_;
    std::map<std::string, std::size_t> byId_;
    std::uint64_t badMessages_ = 0;
    std::uint64_t noTakeId_ = 0;
};

}  // namespace ravelto::companion_sim
