/*
 * Keeps a book of takes from the control messages that mention them. note() checks the take id and
 * the recording flag first and returns without booking when either is unusable; after that it
 * finds or creates the take, updates its edge counters and copies the anchor, punch and input
 * fields. Faults in those fields are collected as text while the rest of the message still counts.
 * The takes stay in the order they were first heard of, which is also the order toJson() lists
 * them in.
 */
#include "companion-sim/TakeBook.h"

#include <charconv>

namespace ravelto::companion_sim {

using nlohmann::json;

namespace {

constexpr std::size_t kMaxTakes = 1024;  // a hostile peer cannot grow the book without bound

// Decimal strings carry the 64-bit values; nothing when the key is absent.
std::optional<std::int64_t> decimal(const json& m, const char* key, std::vector<std::string>& problems) {
    const auto it = m.find(key);
    if (it == m.end())
        return std::nullopt;
    if (!it->is_string()) {
        problems.push_back(std::string(key) + " is not a decimal string");
        return std::nullopt;
    }
    const std::string& text = it->get_ref<const std::string&>();
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be one number in the 64-bit range: "-480" is taken, while "48x", "+48"
    // and an empty string are refused.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        problems.push_back(std::string(key) + " is not a decimal string");
        return std::nullopt;
    }
    return value;
}

// An absent key is no problem; one of the wrong type is reported and left out, and the other
// fields are still copied.
void copyNumber(const json& m, const char* key, json& out, std::vector<std::string>& problems) {
    const auto it = m.find(key);
    if (it == m.end())
        return;
    if (!it->is_number()) {
        problems.push_back(std::string(key) + " is not a number");
        return;
    }
    out[key] = *it;
}

// The value goes in as a JSON number: the string "48000" is stored as 48000.
void copyDecimal(const json& m, const char* key, json& out, std::vector<std::string>& problems) {
    if (const auto v = decimal(m, key, problems))
        out[key] = *v;
}

}  // namespace

std::vector<std::string> TakeBook::note(int conn, const std::string& type, const json& m, long long arrivalMs) {
    std::vector<std::string> problems;
    const bool anchorRevision = type == "rec-anchor";
    const auto id = m.find("takeId");
    // get_ptr gives null for a value that is not a string, so a missing, mistyped or empty id ends
    // in the same branch.
    const std::string* takeIdText = id == m.end() ? nullptr : id->get_ptr<const std::string*>();
    if (takeIdText == nullptr || takeIdText->empty()) {
        ++noTakeId_;
        problems.push_back("no takeId");
        ++badMessages_;
        return problems;
    }
    bool recording = false;
    if (!anchorRevision) {
        const auto r = m.find("recording");
        // Checked before the take is looked up, so a malformed message cannot create an entry.
        if (r == m.end() || !r->is_boolean()) {
            problems.push_back("recording is not a boolean");
            ++badMessages_;
            return problems;
        }
        recording = r->get<bool>();
    }

    const std::string& takeId = *takeIdText;
    auto found = byId_.find(takeId);
    if (found == byId_.end()) {
        // The limit stops new ids only; messages for takes already in the book are still counted.
        if (ordered_.size() >= kMaxTakes) {
            problems.push_back("too many takes");
            ++badMessages_;
            return problems;
        }
        // The map stores an index because the vector may move its elements as it grows. The size
        // before the append is the index of the new entry.
        found = byId_.emplace(takeId, ordered_.size()).first;
        ordered_.push_back({});
        ordered_.back().takeId = takeId;
    }
    TakeRecord& take = ordered_[found->second];
    take.conns.insert(conn);

    if (anchorRevision) {
        ++take.anchorRevisions;
    } else if (recording) {
        take.owners.insert(conn);
        // After start and stop, a further true message raises both heartbeatsAfterStop and
        // heartbeats. If the stop came first, the first true message raises heartbeatsAfterStop
        // but is booked as the start.
        if (take.stops > 0)
            ++take.heartbeatsAfterStop;
        if (take.startSeen) {
            ++take.heartbeats;
        } else {
            take.startSeen = true;
            take.startMs = arrivalMs;
            const auto pending = m.find("anchorPending");
            take.anchorPending = pending != m.end() && pending->is_boolean() && pending->get<bool>();
        }
    } else {
        ++take.stops;
        if (!take.startSeen)
            ++take.stopsBeforeStart;
        // Only the first stop sets the time, so re-sent stops do not move the end of the take.
        if (take.stopMs < 0)
            take.stopMs = arrivalMs;
    }

    // Built afresh and stored as a whole, so fields of an earlier anchor do not linger: one with
    // only timeInSamples drops an earlier bpm. A message without usable anchor fields leaves the
    // old one in place. Punch and witness work the same way.
    json anchor = json::object();
    for (const char* key : {"sampleRate", "timeInSeconds", "ppqPosition", "bpm", "timeSigNum", "timeSigDen"})
        copyNumber(m, key, anchor, problems);
    // Every edge states where the anchor is on the host timeline.
    if (m.contains("timeInSamples"))
        copyDecimal(m, "timeInSamples", anchor, problems);
    else
        problems.push_back("no timeInSamples");
    if (!anchor.empty())
        take.anchor = anchor;

    json punch = json::object();
    if (const auto source = m.find("punchSource"); source != m.end()) {
        if (source->is_string())
            punch["punchSource"] = *source;
        else
            problems.push_back("punchSource is not a string");
    }
    for (const char* key :
         {"punchSamples", "countInFrames", "rollStartSamples", "punchToleranceFrames", "firstRollLagFrames"})
        copyDecimal(m, key, punch, problems);
    if (!punch.empty())
        take.punch = punch;

    json witness = json::object();
    for (const char* key : {"hostInputRepeatBlocks", "hostInputLapStale", "hostInputZeroBlocksNearEdge"})
        copyDecimal(m, key, witness, problems);
    if (!witness.empty())
        take.inputWitness = witness;

    // Counts the message once, however many problems it had.
    if (!problems.empty())
        ++badMessages_;
    return problems;
}

json TakeBook::toJson() const {
    json out = json::array();
    for (const TakeRecord& t : ordered_) {
        json take = {
            {"takeId", t.takeId},
            {"conns", t.conns},
            {"owners", t.owners.size()},
            {"ownerConns", t.owners},
            {"started", t.startSeen},
            {"heartbeats", t.heartbeats},
            {"stops", t.stops},
            {"stopsBeforeStart", t.stopsBeforeStart},
            {"heartbeatsAfterStop", t.heartbeatsAfterStop},
            {"anchorRevisions", t.anchorRevisions},
            {"anchorPending", t.anchorPending},
            {"startMs", t.startMs},
            {"stopMs", t.stopMs},
            {"anchor", t.anchor},
            {"punch", t.punch},
        };
        // Unlike anchor and punch, which start as empty objects, this starts as null, and its key
        // is left out until something was reported.
        if (!t.inputWitness.is_null())
            take["inputWitness"] = t.inputWitness;
        out.push_back(std::move(take));
    }
    return out;
}

}  // namespace ravelto::companion_sim
