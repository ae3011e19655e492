/*
 * Works out where a take's punch lies from one playhead witness. classifyPunch gathers telemetry,
 * looks for a jump back by a count-in and a steady park, then picks a source with its punch, roll
 * and count-in. Positions are in samples and times in nanoseconds, with kNone marking unknown
 * ones. Spans are judged in quarter notes when these agree with the sample count, otherwise in
 * samples. applyHostRecordingFlag can override a result with the host's own report, and
 * applyPunchResult merges it into the anchor without letting a weaker source displace a flagged
 * punch.
 */
#include "takes/watch/PunchClassifier.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ravelto::takes {
namespace {

constexpr std::int64_t kNone = PunchResult::kNone;
constexpr std::int64_t kFreshNs = 1'000'000'000;
constexpr std::int64_t kSlackNs = 10'000'000;
constexpr std::int64_t kLeadNs = 133'333'333;  // four ticks

bool known(std::int64_t v) { return v != kNone; }

// Rounds to nearest, halves away from zero.
double roundHalfAway(double v) { return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5); }

std::int64_t framesToNs(double frames, double sampleRate) {
    return sampleRate > 0 ? std::int64_t(frames * 1e9 / sampleRate) : 0;
}

// Cross-checks the quarter-note span against the sample count, allowing one block plus 0.01. At
// 120 bpm, 48000 Hz and 512-frame blocks a quarter note is 24000 frames, so the two may differ by
// about 0.031. Without frames or a usable tempo there is nothing to check against, and a positive
// span is accepted.
bool ppqTrusted(double ppqSpan, std::int64_t frames, double bpm, double sampleRate, std::int32_t blockSize) {
    // Written as a negation so that NaN is rejected too.
    if (!(ppqSpan > 0))
        return false;
    if (frames > 0 && std::isfinite(bpm) && bpm > 0 && sampleRate > 0) {
        const double beatFrames = 60.0 * sampleRate / bpm;
        return std::fabs(ppqSpan - double(frames) / beatFrames) <= double(std::max(blockSize, 0)) / beatFrames + 0.01;
    }
    return true;
}

bool wholeMultiple(double ratio, double tolerance, double& value) {
    const double r = roundHalfAway(ratio);
    // Requiring at least 1 keeps a span near zero from passing as zero bars.
    if (r >= 1 && std::fabs(ratio - r) <= tolerance) {
        value = r;
        return true;
    }
    return false;
}

}  // namespace

bool witnessFresh(const witnesses::PunchWitness& w, std::int64_t nowNs) {
    // A negative lastBlockTime means no block was seen, which is never fresh.
    return w.lastBlockTime >= 0 && nowNs - w.lastBlockTime <= kFreshNs;
}

bool countInOnGrid(double ppqSpan, std::int32_t num, std::int32_t den, std::int64_t frames, double bpm,
                   double sampleRate, std::int32_t blockSize, const char*& kind, double& value) {
    value = 0.0;
    const bool signature = num > 0 && den > 0;
    const double barQN = signature ? num * 4.0 / den : 0.0;
    const double beatQN = signature ? 4.0 / den : 0.0;
    if (ppqTrusted(ppqSpan, frames, bpm, sampleRate, blockSize)) {
        kind = "ppq";
        if (!signature)
            return false;
        // Bars are tried before beats, and the value does not say which matched: in 4/4, 8 quarter
        // notes give 2 (bars) and 3 give 3 (beats). Once the span is trusted this verdict is
        // final, with no second try in samples.
        return wholeMultiple(ppqSpan / barQN, 0.01, value) || wholeMultiple(ppqSpan / beatQN, 0.01, value);
    }
    if (frames > 0 && std::isfinite(bpm) && bpm > 0 && signature && sampleRate > 0) {
        kind = "samples";
        const double beatFrames = 60.0 * sampleRate / bpm;
        for (const double unit : {barQN * beatFrames, beatQN * beatFrames}) {
            const double r = roundHalfAway(double(frames) / unit);
            // Two frames absorb rounding only. In 4/4 at 120 bpm and 48000 Hz a bar is 96000
            // frames: 95999 fits, 95990 does not.
            if (r >= 1 && std::fabs(double(frames) - r * unit) <= 2.0) {
                value = r;
                return true;
            }
        }
        return false;
    }
    kind = "none";
    return false;
}

bool isCountInSized(double ppqSpan, std::int32_t num, std::int32_t den, std::int64_t frames, double bpm,
                    double sampleRate, std::int32_t blockSize) {
    // Six bars of 4/4 are 24 quarter notes. Six bars of 1/4 would be only 6, so the floor of 9
    // applies; without a time signature 24 is used.
    const double limitQN = num > 0 && den > 0 ? std::max(num * 4.0 / den * 6.0, 9.0) : 24.0;
    if (ppqTrusted(ppqSpan, frames, bpm, sampleRate, blockSize))
        return ppqSpan <= limitQN + 0.01;
    if (frames > 0 && std::isfinite(bpm) && bpm > 0)
        return double(frames) <= limitQN * 60.0 * sampleRate / bpm + double(std::max(blockSize, 0));
    return false;
}

PunchResult classifyPunch(const witnesses::PunchWitness& w, const PunchContext& c,
                          std::optional<std::int64_t> anchorPos) {
    PunchResult r;
    // Set before the freshness check, so even a stale result tells whether the host is Logic.
    r.phantomHost = c.isLogic;
    if (!witnessFresh(w, c.nowNs))
        return r;

    const std::int64_t bs = c.blockSize > 0 ? c.blockSize : 1024;
    const double sr = c.sampleRate > 0 ? c.sampleRate : 48000.0;
    const bool rollExists = known(w.rollPos) && w.rollTime >= 0;
    // The roll must lie in a later block than the last park; otherwise it belongs to playback
    // before that park.
    const bool rollFollowedPark = rollExists && w.lastParkBlockIndex < w.rollBlockIndex;
    const bool parked = known(w.parkPos);

    // 1. Telemetry.
    r.sRun = w.parkRepeatBlocks;
    r.sFrames = w.parkFrames;
    if (w.lastParkTime >= 0 && w.parkSince >= 0)
        r.sSpan = w.lastParkTime - w.parkSince;
    if (rollFollowedPark && w.lastParkTime >= 0)
        r.s2r = w.rollTime - w.lastParkTime;
    if (w.rollStartBlockIndex >= 0 && w.lastParkBlockIndex >= 0)
        r.edgeSeqGap = std::min<std::int64_t>(w.rollStartBlockIndex - w.lastParkBlockIndex, 1'000'000);
    // These differences are signed: btnPark is positive when the park began before the button
    // rose, negative when it began after.
    if (c.btnRise >= 0) {
        if (w.parkSince >= 0)
            r.btnPark = c.btnRise - w.parkSince;
        if (w.rollTime >= 0)
            r.btnRoll = c.btnRise - w.rollTime;
        r.deb = c.nowNs - c.btnRise;
    }
    if (c.tickGapAtRise >= 0)
        r.tickGap = c.tickGapAtRise;
    r.loop = w.loopAtPark || w.loopAtRoll;
    r.prevPark = w.prevParkPos;
    r.parked = w.parkPos;
    r.prevQ = w.prevParkQ;
    r.parkedQ = w.parkQ;
    r.bpm = w.bpm;
    r.timeSigNum = w.timeSigNum;
    r.timeSigDen = w.timeSigDen;

    // 2. Pre-park count-in: parked at the punch point, then jumped back.
    const bool prePark = parked && known(w.prevParkPos) && w.parkPos < w.prevParkPos;
    const std::int64_t countW = prePark ? w.prevParkPos - w.parkPos : 0;
    const double spanQ = prePark ? w.prevParkQ - w.parkQ : 0.0;
    const auto sized = [&](double span, std::int64_t frames) {
        return isCountInSized(span, w.timeSigNum, w.timeSigDen, frames, w.bpm, sr, std::int32_t(bs));
    };
    const bool preParkSized = prePark && sized(spanQ, countW);

    // 3. A steady park.
    bool steady = false;
    if (w.parkRepeatBlocks > 0 && ((w.parkFrames < 1 && w.parkRepeatBlocks < 3) || w.parkFrames <= 4096) &&
        w.lastParkTime >= 0 && w.parkSince >= 0 && w.lastParkTime >= w.parkSince) {
        const double perBlock = double(w.parkFrames) / double(w.parkRepeatBlocks);
        // The park's wall-clock span may not exceed what 4096 frames allow, less one block, plus
        // slack. With 512 frames per block at 48000 Hz that is 3584 frames, about 74.7 ms, plus 10
        // ms.
        const std::int64_t limit = perBlock < 1 ? kSlackNs : framesToNs(4096.0 - perBlock, sr) + kSlackNs;
        steady = w.lastParkTime - w.parkSince <= limit;
    }

    // The roll came on the block right after the last parked block, at the
    // park, within a few blocks' time.
    const auto rollRightAfterPark = [&] {
        if (!rollFollowedPark || !parked || w.rollStartBlockIndex != w.lastParkBlockIndex + 1)
            return false;
        if (std::llabs(w.rollPos - w.parkPos) > 2 * bs || w.lastParkTime < 0 || w.rollTime < w.lastParkTime)
            return false;
        // A backward jump widens the time allowed between park and roll. At 48000 Hz with
        // 512-frame blocks it grows from 1536 frames (32 ms) to 9216 (192 ms), each plus 10 ms of
        // slack.
        const double frames = w.backJumps > 0 ? 2.0 * double(bs) + 8192.0 : 3.0 * double(bs);
        return w.rollTime - w.lastParkTime <= framesToNs(frames, sr) + kSlackNs;
    };

    // 4. Held (Logic's pattern).
    if (c.isLogic && !r.loop && prePark && steady && rollRightAfterPark() && preParkSized) {
        const char* kind = "none";
        double value = 0.0;
        // kind and value are discarded here; gridKind is filled in later, by the branch that
        // settles the punch.
        r.held = countInOnGrid(spanQ, w.timeSigNum, w.timeSigDen, countW, w.bpm, sr, std::int32_t(bs), kind, value);
    }

    // 5. Evidence time and the lead test.
    const std::int64_t evidence = rollRightAfterPark() ? w.rollTime : w.parkSince;
    const bool early = evidence >= 0 && c.btnRise >= 0 && evidence < c.btnRise - kLeadNs;
    const bool leadFails = early && !r.held;
    r.heldVeto = r.held && early;

    // 6. Tolerance of a rolling-edge punch.
    r.tolerance = std::int64_t(std::llround(sr * 3.0 / 30.0)) + bs;

    // 7. No roll after the park.
    if (!rollFollowedPark) {
        // With no roll seen after the park the source can't rise above ParkedUnverified, even when
        // a count-in of plausible size supplies the positions.
        r.source = PunchResult::ParkedUnverified;
        if (prePark && !leadFails && preParkSized) {
            r.punch = w.prevParkPos;
            r.roll = w.parkPos;
            r.countIn = countW;
        } else {
            r.punch = r.roll = w.parkPos;
        }
        return r;
    }

    // 8. A roll after the park.
    const std::int64_t anchor = anchorPos.has_value() ? *anchorPos : w.lastPos;
    const bool rollInsideCountIn = prePark && w.rollPos >= w.parkPos && w.rollPos < w.prevParkPos;
    const bool parkShort = c.isLogic ? steady : w.parkRepeatBlocks <= 2;
    // Spares a short park with a plausible count-in from the rolling-edge test when the anchor is
    // at most half a second past the roll. Otherwise, at 48000 Hz and 512-frame blocks, an anchor
    // between 10624 and 24000 frames past the roll would hide the parked punch.
    const bool skipRollingEdge =
        !rollInsideCountIn && parkShort && known(anchor) && anchor - w.rollPos <= std::int64_t(sr / 2) && preParkSized;
    // 8.2 Rolling edge: recording began well after the roll.
    if (!skipRollingEdge && known(anchor) && anchor - w.rollPos > 2 * r.tolerance) {
        r.source = PunchResult::RollingEdge;
        r.punch = anchor;
        r.roll = w.rollPos;
        return r;
    }
    // 8.3
    if (!parked) {
        r.roll = w.rollPos;
        return r;
    }
    if (prePark && !leadFails && preParkSized) {
        r.punch = w.prevParkPos;
        // The roll is reported as the count-in's start, where the playhead parked, and not as the
        // witnessed roll position.
        r.roll = w.parkPos;
        r.countIn = countW;
        double value = 0.0;
        r.gridFit =
            countInOnGrid(spanQ, w.timeSigNum, w.timeSigDen, countW, w.bpm, sr, std::int32_t(bs), r.gridKind, value);
        r.btnOk = evidence >= 0 && c.btnRise >= 0 && (r.held || evidence >= c.btnRise - kLeadNs);
        // A miss on grid, button timing or loop only lowers the source; the positions are kept.
        r.source = r.btnOk && r.gridFit && !r.loop ? PunchResult::HostParked : PunchResult::ParkedUnverified;
        return r;
    }
    // 8.4
    r.punch = w.parkPos;
    r.roll = w.rollPos;
    // Rolling within two blocks of the park means there was no count-in, so the park itself is the
    // punch and needs no grid or button check.
    if (std::llabs(w.rollPos - w.parkPos) <= 2 * bs) {
        r.source = PunchResult::HostParked;
        return r;
    }
    r.countIn = w.rollPos < w.parkPos ? w.parkPos - w.rollPos : 0;
    r.source = PunchResult::ParkedUnverified;
    if (w.lastParkTime >= 0)
        r.gap = w.rollTime - w.lastParkTime;
    // Counts the blocks between the last park and the roll: 0 when adjacent, capped at 99, and -1
    // if no park block is known.
    if (w.lastParkBlockIndex >= 0)
        r.phantom = std::int32_t(std::clamp<std::int64_t>(w.rollBlockIndex - w.lastParkBlockIndex - 1, 0, 99));
    const bool gapShort = r.gap >= 0 && r.gap <= framesToNs(3.0 * double(bs), sr) + kSlackNs;
    // A phantom roll is a single block that starts more than two blocks past the park, followed at
    // once by one jump back to where the roll really begins.
    if (c.isLogic && w.rollStartBlockIndex == w.lastParkBlockIndex + 1 && w.backJumps == 1 &&
        w.rollBlockIndex == w.rollStartBlockIndex + 1 && known(w.rollStartPos) && w.rollStartPos - w.parkPos > 2 * bs &&
        !w.loopAtRollStart && gapShort) {
        r.phantomRoll = true;
        r.phantomPos = w.rollStartPos;
    } else if (c.isLogic && r.phantom == 1 && gapShort) {
        // The prime fields only describe this pattern; the source decision below does not read
        // them.
        r.prime = true;
        const char* kind = "none";
        double value = 0.0;
        r.primeGrid =
            countInOnGrid(0.0, w.timeSigNum, w.timeSigDen, r.countIn, w.bpm, sr, std::int32_t(bs), kind, value);
        r.primeBtn = c.btnRise >= 0 && w.rollTime >= c.btnRise - kLeadNs;
    }
    const bool rollNextBlock = w.rollStartBlockIndex == w.lastParkBlockIndex + 1 && gapShort;
    // The quarter-note span is passed as 0.0, which ppqTrusted rejects, so size and grid are
    // judged from the sample count alone.
    if ((r.phantomRoll || rollNextBlock) && !r.loop && w.rollPos < w.parkPos && w.parkRepeatBlocks > 2 &&
        sized(0.0, r.countIn)) {
        r.onRoll = true;
        double value = 0.0;
        r.gridFit =
            countInOnGrid(0.0, w.timeSigNum, w.timeSigDen, r.countIn, w.bpm, sr, std::int32_t(bs), r.gridKind, value);
        r.btnOk = c.btnRise >= 0 && w.rollTime >= c.btnRise - kLeadNs;
        if (r.gridFit && r.btnOk)
            r.source = PunchResult::HostParked;
    }
    return r;
}

// applyPunchResult compares these names as text, so "host-flag" and "rolling-edge" must stay the
// same in both places.
const char* punchSourceName(int source) {
    switch (source) {
        case PunchResult::HostParked:
            return "host-parked";
        case PunchResult::ParkedUnverified:
            return "parked-unverified";
        case PunchResult::RollingEdge:
            return "rolling-edge";
        case PunchResult::HostFlag:
            return "host-flag";
        default:
            return "none";
    }
}

void applyHostRecordingFlag(PunchResult& r, std::int64_t rise) {
    if (rise == kNone)
        return;
    // With a verified count-in from 0 to 96000, a rise at 0 lies inside it and the punch stays at
    // 96000. A rise at 96000 or later falls through and becomes the punch itself.
    const bool flaggedCountIn = r.source == PunchResult::HostParked && r.countIn > 0 && known(r.roll) &&
                                known(r.punch) && r.roll <= rise && rise < r.punch;
    if (flaggedCountIn)
        return;
    // The known roll is kept only if it does not come after the punch; otherwise both are the
    // rise.
    r.roll = known(r.roll) && r.roll <= rise ? r.roll : rise;
    r.punch = rise;
    r.countIn = 0;
    r.source = PunchResult::HostFlag;
    r.tolerance = 0;
}

void applyPunchResult(RecordingMeta& meta, const PunchResult& r) {
    // A flagged punch at 48000 gives way to a flagged one at 47000, but not to one at 48000 or to
    // any other source. Taking only earlier ones makes the outcome independent of the order in
    // which flagged punches arrive.
    if (meta.punchSource == "host-flag" && meta.punchSamples != RecordingMeta::kNone &&
        (r.source != PunchResult::HostFlag || r.punch >= meta.punchSamples))
        return;
    if (r.source == PunchResult::RollingEdge) {
        // The first rolling-edge punch stays: a later classification may have used a playhead that
        // has since moved on.
        if (meta.punchSource == "rolling-edge" && meta.punchSamples != RecordingMeta::kNone)
            return;
        meta.punchToleranceFrames = r.tolerance;
    } else {
        meta.punchToleranceFrames = 0;
    }
    meta.punchSamples = r.punch;
    meta.rollStartSamples = r.roll;
    meta.countInFrames = r.countIn;
    meta.punchSource = punchSourceName(r.source);
}

int heldTelemetryText(const PunchResult& r, char* buffer, std::size_t size) {
    // 24 bytes hold any 64-bit decimal: at most 20 characters with the sign, plus the terminator.
    char us[6][24];
    const std::int64_t times[6] = {r.sSpan, r.s2r, r.btnPark, r.btnRoll, r.deb, r.tickGap};
    for (int i = 0; i < 6; ++i) {
        if (times[i] == PunchResult::kNone)
            std::snprintf(us[i], sizeof us[i], "none");
        else
            std::snprintf(us[i], sizeof us[i], "%lld", static_cast<long long>(times[i] / 1000));
    }
    // Times are cut to whole microseconds, so 1500 ns prints as 1, and unknown times print as
    // "none". edgeSeqGap is a block count, printed raw, with -1 for unknown.
    const int n = std::snprintf(buffer, size,
                                " held=%d heldVeto=%d sRun=%lld sFrames=%lld sSpanUs=%s s2rUs=%s edgeSeqGap=%lld "
                                "btnParkUs=%s btnRollUs=%s debUs=%s tickGapUs=%s",
                                r.held ? 1 : 0, r.heldVeto ? 1 : 0, static_cast<long long>(r.sRun),
                                static_cast<long long>(r.sFrames), us[0], us[1], static_cast<long long>(r.edgeSeqGap),
                                us[2], us[3], us[4], us[5]);
    return n < 0 ? 0 : n;
}

}  // namespace ravelto::takes
