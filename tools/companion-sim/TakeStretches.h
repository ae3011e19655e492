#pragma once

// Which take each recorded stretch belongs to. The take ids come from the
// plug-in's "rec" edges (TakeBook); the audio from the stems' recording
// frames (RecordingRuns). The two meet by time of arrival, never by where the
// audio lies on the timeline: a redo over the same bars, or every lap of a
// loop take, lies on the same stretch of timeline as the pass before it.
//
// The rule, for each stretch of each stem:
//
// 1. A stretch that follows on from the stem's previous one (the recording
//    bit never went off between them: a loop lap, or a split by a change of
//    format or position) belongs to the take of the stretch it follows.
// 2. Otherwise it belongs to the take whose start edge arrived nearest to
//    when the stretch's first frame was made, among the takes whose start
//    arrived no later than kEdgeSlackMs after the stretch's last frame
//    arrived, and whose first stop, if one came, arrived no earlier than
//    kEdgeSlackMs before the first frame was made. "When the first frame was
//    made" is RecordingRun::madeByMs, not its arrival: after a dropped
//    connection the plug-in sends the frames it held back, seconds late, and
//    by their arrival they would fall after their take's stop, or nearest to
//    the next take's start. The edges are not held back (the plug-in drops a
//    control message it cannot send, and a take's start lost that way is
//    taken from its next heartbeat), so their arrival is when they were said.
// 3. A stretch no take edge speaks for keeps an id of its own, `takeN`,
//    shared by the stretches of all stems that were arriving at the same
//    time, so its audio is still saved.

#include <cstddef>
#include <string>
#include <vector>

#include "companion-sim/RecordingRuns.h"
#include "companion-sim/TakeBook.h"

namespace ravelto::companion_sim {

struct TakeStretch {
    std::string takeId;
    std::string stemId;
    std::size_t run = 0;  // the stretch: RecordingRuns::byStem().at(stemId)[run]
    int part = 1;         // which of the take's stretches on this stem, in order of arrival, from 1
    int parts = 1;        // how many the take has on this stem
    bool named = false;   // a take edge named it (else a takeN of its own)
};

// A start edge arrives a few of the plug-in's ticks after the first recorded
// block (the start is debounced), and the stop a few ticks after the last;
// "shortly" is this much.
inline constexpr long long kEdgeSlackMs = 1'000;

// Every booked stretch once, ordered by take (the take whose audio began
// first comes first), then stem, then part.
std::vector<TakeStretch> takeStretches(const RecordingRuns& runs, const TakeBook& takes);

}  // namespace ravelto::companion_sim
