#pragma once

// The takes a session reported, read from the record edges the companion
// received: every "rec" (start, heartbeat, stop) and "rec-anchor" message,
// as companion-sim echoes them ("AUC conn=N {json}"). Pure logic, so the
// checks of the Ardour test are themselves testable.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace ravelto::ardour_session {

struct TakeRecord {
    std::string takeId;
    std::set<int> connections;          // who sent edges for it (the owner, alone)
    int starts = 0;                     // "rec" with "recording": true (start edge and heartbeats)
    int stops = 0;                      // "rec" with "recording": false (the stop and its re-sends)
    int anchorRevisions = 0;            // "rec-anchor"
    bool startPending = false;          // the first start said "anchorPending": true
    std::int64_t startSamples = -1;     // "timeInSamples" of the first start
    std::int64_t anchorSamples = -1;    // of the last "rec-anchor"
    std::int64_t punchSamples = -1;     // the last "punchSamples" said (start or revision)
    std::int64_t punchTolerance = 0;    // the last "punchToleranceFrames" said
    std::vector<std::string> problems;  // malformed edges

    // Where the host transport was when the take was anchored: the revision
    // when the start was pending.
    std::int64_t anchor() const { return startPending ? anchorSamples : startSamples; }
    // Where the take's audio starts on the timeline: the punch position when
    // the plug-in measured one (the transport reading comes a few ticks after
    // the start, once the start has been debounced), else the anchor.
    std::int64_t timelineStart() const { return punchSamples >= 0 ? punchSamples : anchor(); }
};

struct TakeLog {
    std::vector<TakeRecord> takes;      // in the order they first appeared
    std::vector<std::string> problems;  // edges without a take id, bad JSON
};

// Reads companion-sim's output lines; lines other than echoed "rec" and
// "rec-anchor" messages are ignored.
TakeLog readTakeEdges(const std::vector<std::string>& companionLines);

}  // namespace ravelto::ardour_session
