#pragma once

// The JSON bodies of a take's edges, keys in the order the companion reads
// them. All counters travel as decimal strings (64-bit values survive any
// JSON reader).

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "takes/watch/RecordingMeta.h"

namespace ravelto::takes {

using EdgeJson = nlohmann::ordered_json;

// Copies of the process-wide input-witness totals.
struct InputWitnessReport {
    bool present = false;
    std::uint64_t repeat = 0;
    std::uint64_t lapStale = 0;
    std::int64_t zeroNearEdge = 0;
};

// What the instance knows beside the anchor.
struct EdgeFacts {
    double sampleRate = 48000.0;
    std::int32_t blockSize = 512;
    bool prepared = false;
    std::uint64_t dropStem = 0;
    std::uint64_t tsJumps = 0, tsBack = 0, tsSkip = 0, tsFwd = 0;
};

void rvAddPunchFields(EdgeJson& object, const RecordingMeta& meta);
void rvAddInputWitnessFields(EdgeJson& object, const InputWitnessReport& report);

// sendRecordingState's body.
EdgeJson recordingStateBody(bool recording, const std::string& takeId, const RecordingMeta& anchor, bool anchorPending,
                            const EdgeFacts& facts, const InputWitnessReport& report);
// The first-roll anchor revision's body.
EdgeJson anchorRevisionBody(const std::string& takeId, const RecordingMeta& anchor, const EdgeFacts& facts,
                            const InputWitnessReport& report);
// The bridge form: "t" first, then the body.
EdgeJson bridgeForm(const char* type, const EdgeJson& body);

}  // namespace ravelto::takes
