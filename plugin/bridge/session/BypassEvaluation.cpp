/*
 * Turns the bypass parameter and two running callback counts into one remembered answer. Each call
 * compares the counts with those saved by the previous call, so they are saved only after the
 * decision.
 */
#include "bridge/session/BypassEvaluation.h"

namespace ravelto::bridge {

BypassEvaluation::Result BypassEvaluation::evaluate(const Inputs& in) {
    const bool processRan = in.audioCallbackCount != lastBypassAudioCount;
    const bool bypassedRan = in.bypassedCallbackCount != lastBypassedCallbackCount;

    if (in.paramBypassed || bypassedRan)
        bypassKnown = true;

    if (in.paramBypassed) {
        bypassReported = true;
    } else if (!processRan) {
        if (bypassedRan)
            bypassReported = true;
        else if (bypassParamLast)
            bypassReported = false;
        // Neither ran and the parameter was clear: keep the last answer.
    } else {
        // Ordinary callbacks win: if both counts moved, the answer is not bypassed.
        bypassReported = false;
    }

    bypassParamLast = in.paramBypassed;
    lastBypassAudioCount = in.audioCallbackCount;
    lastBypassedCallbackCount = in.bypassedCallbackCount;

    Result result;
    result.bypassed = bypassReported;
    result.known = bypassKnown;
    // Gives 0, 2 or 3; the initial -1 matches none, so the first call reports a change.
    const std::int32_t report = (bypassReported ? 1 : 0) + 2 * (bypassKnown ? 1 : 0);
    if (report != lastBypassReport) {
        lastBypassReport = report;
        result.reportChanged = true;
    }
    return result;
}

}  // namespace ravelto::bridge
