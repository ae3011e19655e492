/*
 * Builds the JSON objects sent when a take starts or stops recording and when its anchor is
 * revised. An ordered_json keeps insertion order, so the sequence of assignments here is the key
 * order on the wire, and moving a line changes the message. Both bodies share the helpers for
 * counters, input witness and punch fields, and bridgeForm wraps a finished body. Optional values
 * are left out instead of being sent as sentinels.
 */
#include "takes/watch/EdgeBodies.h"

namespace ravelto::takes {
namespace {

std::string dec(std::uint64_t v) { return std::to_string(v); }
std::string dec(std::int64_t v) { return std::to_string(v); }

void addCounters(EdgeJson& o, const EdgeFacts& f) {
    o["dropStem"] = dec(f.dropStem);
    o["tsJumps"] = dec(f.tsJumps);
    o["tsBack"] = dec(f.tsBack);
    o["tsSkip"] = dec(f.tsSkip);
    o["tsFwd"] = dec(f.tsFwd);
}

void addTransport(EdgeJson& o, const RecordingMeta& a) {
    o["timeInSeconds"] = a.timeInSeconds;
    o["ppqPosition"] = a.ppqPosition;
    o["bpm"] = a.bpm;
    o["timeSigNum"] = a.timeSigNum;
    o["timeSigDen"] = a.timeSigDen;
    o["timeInSamples"] = dec(a.timeInSamples);
}

}  // namespace

void rvAddPunchFields(EdgeJson& o, const RecordingMeta& m) {
    o["punchSource"] = m.punchSource;
    // The count-in is meaningful only relative to a punch, so both keys appear together or not at
    // all.
    if (m.punchSamples != RecordingMeta::kNone) {
        o["punchSamples"] = dec(m.punchSamples);
        o["countInFrames"] = dec(m.countInFrames);
    }
    if (m.rollStartSamples != RecordingMeta::kNone)
        o["rollStartSamples"] = dec(m.rollStartSamples);
    o["punchToleranceFrames"] = dec(m.punchToleranceFrames);
    // Zero is a real lag and is sent; a negative value means unknown and leaves the key out.
    if (m.firstRollLagFrames >= 0)
        o["firstRollLagFrames"] = dec(m.firstRollLagFrames);
}

void rvAddInputWitnessFields(EdgeJson& o, const InputWitnessReport& r) {
    // Leaving the keys out lets a reader tell a missing witness from one that counted zero.
    if (!r.present)
        return;
    o["hostInputRepeatBlocks"] = dec(r.repeat);
    o["hostInputLapStale"] = dec(r.lapStale);
    o["hostInputZeroBlocksNearEdge"] = dec(r.zeroNearEdge);
}

EdgeJson recordingStateBody(bool recording, const std::string& takeId, const RecordingMeta& anchor, bool anchorPending,
                            const EdgeFacts& facts, const InputWitnessReport& report) {
    EdgeJson o = EdgeJson::object();
    o["recording"] = recording;
    if (!takeId.empty())
        o["takeId"] = takeId;
    o["sampleRate"] = facts.sampleRate;
    o["timeInSeconds"] = anchor.timeInSeconds;
    o["ppqPosition"] = anchor.ppqPosition;
    o["bpm"] = anchor.bpm;
    o["timeSigNum"] = anchor.timeSigNum;
    o["timeSigDen"] = anchor.timeSigDen;
    o["timeInSamples"] = dec(anchor.timeInSamples);
    if (recording && anchorPending)
        o["anchorPending"] = true;
    addCounters(o, facts);
    rvAddInputWitnessFields(o, report);
    // Before preparation blockSize may hold just its default of 512, so it is not declared.
    if (facts.prepared)
        o["declaredBlockSize"] = facts.blockSize;
    rvAddPunchFields(o, anchor);
    return o;
}

// Carries much the same data as recordingStateBody in a different order: counters first, takeId
// and sampleRate last.
EdgeJson anchorRevisionBody(const std::string& takeId, const RecordingMeta& anchor, const EdgeFacts& facts,
                            const InputWitnessReport& report) {
    EdgeJson o = EdgeJson::object();
    addCounters(o, facts);
    rvAddInputWitnessFields(o, report);
    addTransport(o, anchor);
    rvAddPunchFields(o, anchor);
    if (!takeId.empty())
        o["takeId"] = takeId;
    o["sampleRate"] = facts.sampleRate;
    return o;
}

EdgeJson bridgeForm(const char* type, const EdgeJson& body) {
    EdgeJson o = EdgeJson::object();
    o["t"] = type;
    // "t" is already in place, so it stays first; a body with its own "t" key would overwrite the
    // type.
    for (auto it = body.begin(); it != body.end(); ++it)
        o[it.key()] = it.value();
    return o;
}

}  // namespace ravelto::takes
