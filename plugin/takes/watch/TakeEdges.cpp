#include "takes/watch/TakeEdges.h"

#include "processor/witnesses/TransportSnapshot.h"
#include "takes/watch/TakeId.h"

namespace ravelto::takes {
namespace {

void fromSnapshot(RecordingMeta& meta, const witnesses::TransportSnapshot& s) {
    meta.timeInSeconds = s.timeInSeconds;
    meta.ppqPosition = s.ppqPosition;
    meta.bpm = s.bpm;
    meta.timeSigNum = s.timeSigNumerator;
    meta.timeSigDen = s.timeSigDenominator;
    meta.timeInSamples = s.timeInSamples;
}

void positionText(char (&out)[24], std::int64_t v) {
    if (v == RecordingMeta::kNone)
        std::snprintf(out, sizeof out, "none");
    else
        std::snprintf(out, sizeof out, "%lld", static_cast<long long>(v));
}

void firstAtText(char (&out)[24], std::int64_t v) {
    if (v == processor::SharedTakeState::kUnsetPosition)
        std::snprintf(out, sizeof out, "never");
    else
        std::snprintf(out, sizeof out, "%lld", static_cast<long long>(v));
}

}  // namespace

InputWitnessReport TakeEdges::inputReport(bool include) const {
    InputWitnessReport r;
    if (!include)
        return r;
    r.present = true;
    r.repeat = shared.inputRepeatBlocks.load();
    r.lapStale = shared.inputLapStaleBlocks.load();
    r.zeroNearEdge = std::int64_t(shared.inputNearEdgeSilentBlocks.load());
    return r;
}

bool TakeEdges::reportDue() const { return inputWitnessArmed && shared.sendBlocks.load() > inputWitnessBaseline; }

void TakeEdges::sendRecordingState(bool recording, bool edge, bool pureReceiver) {
    const bool start = recording && edge;
    const bool stop = !recording && edge;

    // 1. A pure receiver speaks only for a take it asserted before it was
    // switched to Receive, and never starts one.
    if (pureReceiver) {
        if (asserted.empty() || asserted != current || start) {
            log.line(
                "sendRecordingState: RECEIVE role — session record assertion suppressed (a linked record is not a "
                "session take)");
            return;
        }
        if (stop) {
            log.line(
                "sendRecordingState: RECEIVE role mid-take — STOP for the take this instance asserted goes through "
                "(#171)");
        } else if (!receiveNoteLogged) {
            receiveNoteLogged = true;
            log.line(
                "sendRecordingState: RECEIVE role mid-take — heartbeats continue for the take this instance asserted "
                "(#171)");
        }
    }

    // 2. The take id.
    bool includeReport = false;
    if (stop) {
        if (current.empty()) {
            log.line("sendRecordingState: stop with NO minted takeId — refused (every edge names its take)");
            return;
        }
        asserted.clear();
        includeReport = reportDue();
    } else if (start) {
        current = mintTakeId(link.wallClockMs(), [this] { return link.randomDigit36(); });
        asserted = current;
        lastMinted = current;
        receiveNoteLogged = false;
        inputWitnessBaseline = shared.sendBlocks.load();
        inputWitnessArmed = true;
        includeReport = true;
    } else {
        includeReport = reportDue();
    }

    // 3. The bridge form.
    const EdgeJson body =
        recordingStateBody(recording, current, anchorMeta, pending, link.edgeFacts(), inputReport(includeReport));
    link.sendBridgeJson(bridgeForm("rec", body));

    // 4. What is kept for the re-sends.
    if (stop) {
        lastStopEdge = body;
        lastStopTakeId = current;
        lastStopSessionCode = link.sessionCode();
        lastStopTimeMs = link.wallClockMs();
    } else if (start) {
        resendsLeft = 0;
        resendTick = 0;
        pendingStopResendTake.clear();
        lastStopEdge.reset();
        lastAnchorEdge.reset();
        lastStopTakeId.clear();
        lastAnchorTakeId.clear();
    }

    // 5. The cloud-link form.
    link.sendPluginJson("plugin-rec", body);

    // 6.
    logLine<256>(log, "sendRecordingState(%s): time=%.2fs samples=%lld ws-connected=%d bridge=%d",
                 recording ? "START" : "STOP", anchorMeta.timeInSeconds,
                 static_cast<long long>(anchorMeta.timeInSamples), link.cloudLinkOpen() ? 1 : 0,
                 link.bridgeConnected() ? 1 : 0);

    // 7. What the host's input did over the take.
    if (stop) {
        const auto repeat = shared.inputRepeatBlocks.load();
        const auto stale = shared.inputLapStaleBlocks.load();
        const auto silent = shared.inputNearEdgeSilentBlocks.load();
        if (repeat != 0 || stale != 0 || silent != 0) {
            char a[24], b[24], c[24];
            firstAtText(a, shared.firstRepeatAt.load());
            firstAtText(b, shared.firstLapStaleAt.load());
            firstAtText(c, shared.firstNearEdgeAt.load());
            logLine<256>(log,
                         "INPUT-WITNESS (host send-role totals): repeat=%llu (first ts=%s) lapStale=%llu (first "
                         "ts=%s) zeroNearEdge=%llu (first ts=%s) sendBlocks=%llu reported=%d",
                         static_cast<unsigned long long>(repeat), a, static_cast<unsigned long long>(stale), b,
                         static_cast<unsigned long long>(silent), c,
                         static_cast<unsigned long long>(shared.sendBlocks.load()), includeReport ? 1 : 0);
        }
    }
}

bool TakeEdges::beginAnchor() {
    const witnesses::TransportSnapshot snapshot = witnesses::readTransportSnapshot(shared);
    // A capture read while it was being rewritten could mix two positions:
    // only a validated one anchors the take; otherwise the first roll does.
    const bool captured = snapshot.captured && snapshot.consistent;
    if (captured) {
        fromSnapshot(anchorMeta, snapshot);
        pending = false;
    } else {
        pending = true;
        anchorTransportSeq = snapshot.transportSeq;
    }
    anchorMeta.resetPunch();
    return snapshot.captured;
}

void TakeEdges::tickFirstRollCapture(AnchorPunch& punch) {
    if (!pending)
        return;
    const witnesses::TransportSnapshot snapshot = witnesses::readTransportSnapshot(shared);
    if (!snapshot.consistent || snapshot.transportSeq == anchorTransportSeq)
        return;

    RecordingMeta meta = anchorMeta;
    fromSnapshot(meta, snapshot);
    meta.firstRollLagFrames = -1;
    punchResult = punch.apply(meta, meta.timeInSamples);
    meta.firstRollLagFrames =
        meta.rollStartSamples != RecordingMeta::kNone ? meta.timeInSamples - meta.rollStartSamples : -1;
    anchorMeta = meta;
    pending = false;

    const EdgeJson body = anchorRevisionBody(current, anchorMeta, link.edgeFacts(), inputReport(reportDue()));
    link.sendBridgeJson(bridgeForm("rec-anchor", body));
    lastAnchorEdge = body;
    lastAnchorTakeId = current;
    lastAnchorSessionCode = link.sessionCode();
    lastAnchorTimeMs = link.wallClockMs();
    link.sendPluginJson("plugin-rec-anchor", body);

    char punchText[24], rollText[24], held[281];
    positionText(punchText, anchorMeta.punchSamples);
    positionText(rollText, anchorMeta.rollStartSamples);
    heldTelemetryText(punchResult, held, sizeof held);
    const int needed = logLine<640>(
        log,
        "ANCHOR: first-roll capture — samples=%lld ppq=%.2f bpm=%.1f punch=%s roll=%s L=%lld src=%s lag=%lld "
        "wit=%s%s (revision sent)",
        static_cast<long long>(anchorMeta.timeInSamples), anchorMeta.ppqPosition, anchorMeta.bpm, punchText, rollText,
        static_cast<long long>(anchorMeta.countInFrames), anchorMeta.punchSource.c_str(),
        static_cast<long long>(anchorMeta.firstRollLagFrames), punchResult.witnessIsOther ? "other" : "own", held);
    if (needed >= 640)
        logLine<96>(log, "ANCHOR: line TRUNCATED — %d chars needed, %d kept", needed, 639);
}

void TakeEdges::tickHeartbeat(bool isOwner, bool globalRecording, bool pureReceiver) {
    if (!isOwner || !globalRecording) {
        heartbeatTick = 0;
        return;
    }
    if (++heartbeatTick >= kHeartbeatTicks) {
        heartbeatTick = 0;
        sendRecordingState(true, false, pureReceiver);
    }
}

void TakeEdges::armStopResend() {
    pendingStopResendTake = lastStopEdge ? lastStopTakeId : std::string();
    resendsLeft = pendingStopResendTake.empty() ? 0 : kStopResends;
    resendTick = 0;
}

void TakeEdges::resend(const EdgeJson& body, const char* bridgeType, const char* cloudType) {
    link.sendBridgeJson(bridgeForm(bridgeType, body));
    link.sendPluginJson(cloudType, body);
}

void TakeEdges::tickStopResend(bool globalRecording) {
    if (resendsLeft <= 0)
        return;
    if (globalRecording || pendingStopResendTake.empty() || !lastStopEdge || pendingStopResendTake != lastStopTakeId) {
        resendsLeft = 0;
        resendTick = 0;
        pendingStopResendTake.clear();
        return;
    }
    if (++resendTick <= kStopResendTicks - 1)
        return;
    resendTick = 0;
    --resendsLeft;
    resend(*lastStopEdge, "rec", "plugin-rec");
    logLine<160>(log, "STOP RE-SEND: take=%s (%d left)", pendingStopResendTake.c_str(), resendsLeft);
}

void TakeEdges::redeliverOnLinkOpen(bool pureReceiver) {
    if (pureReceiver && (lastMinted.empty() || lastMinted != current))
        return;
    const std::int64_t now = link.wallClockMs();
    const std::string code = link.sessionCode();
    const auto due = [&](const std::optional<EdgeJson>& edge, const std::string& take, const std::string& edgeCode,
                         std::int64_t at) {
        const std::int64_t age = now - at;
        return edge.has_value() && take == current && !code.empty() && code == edgeCode && age >= 0 &&
               age < kRedeliverWindowMs;
    };
    const bool anchorDue = due(lastAnchorEdge, lastAnchorTakeId, lastAnchorSessionCode, lastAnchorTimeMs);
    const bool stopDue = due(lastStopEdge, lastStopTakeId, lastStopSessionCode, lastStopTimeMs);
    if (anchorDue)
        resend(*lastAnchorEdge, "rec-anchor", "plugin-rec-anchor");
    if (stopDue)
        resend(*lastStopEdge, "rec", "plugin-rec");
    if (anchorDue || stopDue)
        logLine<200>(log, "RE-DELIVER (%s): stop=%d anchor=%d take=%s", "bridge open", stopDue ? 1 : 0,
                     anchorDue ? 1 : 0, current.c_str());
}

}  // namespace ravelto::takes
