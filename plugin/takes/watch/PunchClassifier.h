#pragma once

// Where a take's punch lies, reconstructed from what one instance's
// playhead did around the last stop and roll (a PunchWitness copy): hosts
// that punch in park at the punch point, jump back by a count-in, roll, and
// record from the punch point on. Pure functions of their inputs.

#include <cstdint>
#include <optional>
#include <string>

#include "takes/watch/RecordingMeta.h"
#include "takes/witnesses/PunchWitness.h"

namespace ravelto::takes {

struct PunchResult {
    static constexpr std::int64_t kNone = RecordingMeta::kNone;
    enum Source : int { None = 0, HostParked = 1, ParkedUnverified = 2, RollingEdge = 3, HostFlag = 4 };

    std::int64_t punch = kNone;
    std::int64_t roll = kNone;
    std::int64_t countIn = 0;
    int source = None;
    std::int64_t tolerance = 0;
    bool gridFit = false;
    bool btnOk = false;
    const char* gridKind = "none";
    bool onRoll = false;
    std::int64_t gap = -1;  // ns
    bool loop = false;
    std::int32_t phantom = -1;
    bool prime = false, primeGrid = false, primeBtn = false;
    bool phantomRoll = false;
    std::int64_t phantomPos = kNone;
    bool phantomHost = false;  // the host is Logic
    bool held = false, heldVeto = false;
    std::int64_t sRun = 0, sFrames = 0;
    // Times in ns; kNone when unknown.
    std::int64_t sSpan = kNone, s2r = kNone;
    std::int64_t edgeSeqGap = -1;
    std::int64_t btnPark = kNone, btnRoll = kNone, deb = kNone, tickGap = kNone;
    bool witnessIsOther = false;
    std::int64_t prevPark = kNone, parked = kNone;
    double prevQ = 0.0, parkedQ = 0.0, bpm = 0.0;
    std::int32_t timeSigNum = 0, timeSigDen = 0;
};

// What the owner knows beside the witness.
struct PunchContext {
    std::int64_t nowNs = 0;           // steady clock
    std::int32_t blockSize = 1024;    // current block size (1024 when unknown)
    double sampleRate = 48000.0;      // prepared rate (48000 when unknown)
    bool isLogic = false;             // the host is Apple's Logic
    std::int64_t btnRise = -1;        // when the detector's candidate rose (ns), -1 none
    std::int64_t tickGapAtRise = -1;  // ns, -1 unknown
};

// The witness lived within the last second.
bool witnessFresh(const witnesses::PunchWitness& w, std::int64_t nowNs);

// Does a count-in of `frames` (and `ppqSpan` quarter notes) fall on whole
// bars or beats? `kind` becomes "ppq", "samples" or "none"; the value is the
// number of bars or beats it spans (0 when off grid).
bool countInOnGrid(double ppqSpan, std::int32_t timeSigNum, std::int32_t timeSigDen, std::int64_t frames, double bpm,
                   double sampleRate, std::int32_t blockSize, const char*& kind, double& value);
// Is it short enough to be a count-in (at most six bars, at least nine
// quarter notes)?
bool isCountInSized(double ppqSpan, std::int32_t timeSigNum, std::int32_t timeSigDen, std::int64_t frames, double bpm,
                    double sampleRate, std::int32_t blockSize);

// The classification of one witness (stale: the initial Result).
PunchResult classifyPunch(const witnesses::PunchWitness& w, const PunchContext& context,
                          std::optional<std::int64_t> anchorPos);

// The host said where it recorded: `rise` is the first sample of the
// stretch its playhead reported recording, the earliest over every track
// that records the take. That is the punch, exactly, unless the witness
// found a verified count-in that the host already flagged as recording (a
// host that says "recording" from the roll while the take starts at the
// punch point): then the count-in's punch stands.
void applyHostRecordingFlag(PunchResult& result, std::int64_t rise);

// Copies the result into the anchor. A rolling-edge punch already there is
// kept; a punch the host flagged is kept unless the new one is an earlier
// flagged punch.
void applyPunchResult(RecordingMeta& meta, const PunchResult& result);

const char* punchSourceName(int source);

// " held=%d heldVeto=%d sRun=... tickGapUs=%s" (281-byte buffer); returns
// the length written.
int heldTelemetryText(const PunchResult& result, char* buffer, std::size_t size);

}  // namespace ravelto::takes
