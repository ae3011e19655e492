/*
 * Drives one instance's side of a take: mints its id, sends its start, heartbeat and stop,
 * completes its anchor, and repeats edges that may have been dropped. current_ names the take the
 * bodies speak of, while asserted_ is emptied once this instance stops or hands the take over. The
 * start body reads the anchor and its pending flag, so beginAnchor has to run before the start is
 * sent. The stop body is stored while it is being sent, and both the timed re-sends and the
 * re-delivery on link open work from that copy.
 */
#include "takes/watch/TakeEdges.h"

#include "takes/watch/TakeId.h"
#include "takes/witnesses/TransportSnapshot.h"

namespace ravelto::takes {
namespace {

// Writes the transport fields only. The punch fields keep their old values, so a caller reusing a
// RecordingMeta must reset or recompute them.
void fromSnapshot(RecordingMeta& meta, const witnesses::TransportSnapshot& s) {
    meta.timeInSeconds = s.timeInSeconds;
    meta.ppqPosition = s.ppqPosition;
    meta.bpm = s.bpm;
    meta.timeSigNum = s.timeSigNumerator;
    meta.timeSigDen = s.timeSigDenominator;
    meta.timeInSamples = s.timeInSamples;
}

// 24 bytes are enough for any 64-bit value: the longest has 20 characters, plus the terminator.
void positionText(char (&out)[24], std::int64_t v) {
    if (v == RecordingMeta::kNone)
        std::snprintf(out, sizeof out, "none");
    else
        std::snprintf(out, sizeof out, "%lld", static_cast<long long>(v));
}

void firstAtText(char (&out)[24], std::int64_t v) {
    if (v == ravelto::takes::SharedTakeState::kUnsetPosition)
        std::snprintf(out, sizeof out, "never");
    else
        std::snprintf(out, sizeof out, "%lld", static_cast<long long>(v));
}

}  // namespace

// Without `include` the report stays default-built, with `present` not set here. The counters are
// loaded one by one, so they need not belong to the same instant.
InputWitnessReport TakeEdges::inputReport(bool include) const {
    InputWitnessReport r;
    if (!include)
        return r;
    r.present = true;
    r.repeat = shared_.inputRepeatBlocks.load();
    r.lapStale = shared_.inputLapStaleBlocks.load();
    r.zeroNearEdge = std::int64_t(shared_.inputNearEdgeSilentBlocks.load());
    return r;
}

// True once a block was counted past the baseline noted at the start or received with a baton:
// with a baseline of 500, a count of 500 gives false and 501 gives true.
bool TakeEdges::reportDue() const { return inputWitnessArmed_ && shared_.sendBlocks.load() > inputWitnessBaseline_; }

void TakeEdges::sendRecordingState(bool recording, bool edge, bool pureReceiver) {
    const bool start = recording && edge;
    const bool stop = !recording && edge;

    // 1. A pure receiver speaks only for a take it asserted before it was
    // switched to Receive, and never starts one.
    if (pureReceiver) {
        // After a hand-off asserted_ is empty while current_ still holds the id, so an instance in
        // this role also stays silent about a take it gave away.
        if (asserted_.empty() || asserted_ != current_ || start) {
            log_.line(
                "sendRecordingState: RECEIVE role — session record assertion suppressed (a linked record is not a "
                "session take)");
            return;
        }
        if (stop) {
            log_.line(
                "sendRecordingState: RECEIVE role mid-take — STOP for the take this instance asserted goes through "
                "(#171)");
        } else if (!receiveNoteLogged_) {
            // Heartbeats recur all through a take, so the note is written once; a start or an
            // adopted take clears the flag again.
            receiveNoteLogged_ = true;
            log_.line(
                "sendRecordingState: RECEIVE role mid-take — heartbeats continue for the take this instance asserted "
                "(#171)");
        }
    }

    // 2. The take id.
    bool includeReport = false;
    if (stop) {
        // Empty only while this instance has neither started nor adopted a take. A stop leaves
        // current_ set, because re-delivery compares the stored edges with it.
        if (current_.empty()) {
            log_.line("sendRecordingState: stop with NO minted takeId — refused (every edge names its take)");
            return;
        }
        // The body below names the take through current_, so the stop still carries its id
        // although the assertion is dropped here.
        asserted_.clear();
        includeReport = reportDue();
    } else if (start) {
        // The id must exist before the body is built. It goes into three fields: current_ names
        // the take, asserted_ marks it open, and lastMinted_ still tells after the stop that it
        // was this instance's.
        current_ = mintTakeId(link_.wallClockMs(), [this] { return link_.randomDigit36(); });
        asserted_ = current_;
        lastMinted_ = current_;
        receiveNoteLogged_ = false;
        inputWitnessBaseline_ = shared_.sendBlocks.load();
        inputWitnessArmed_ = true;
        // Set outright, since reportDue() would be false until a block is counted past the
        // baseline taken just above.
        includeReport = true;
    } else {
        includeReport = reportDue();
    }

    // 3. The bridge form.
    const EdgeJson body =
        recordingStateBody(recording, current_, anchorMeta_, pending_, link_.edgeFacts(), inputReport(includeReport));
    link_.sendBridgeJson(bridgeForm("rec", body));

    // 4. What is kept for the re-sends.
    if (stop) {
        // Kept even if both channels dropped the message. The session code and time let
        // re-delivery reject an edge from another session or one that is too old.
        lastStopEdge_ = body;
        lastStopTakeId_ = current_;
        lastStopSessionCode_ = link_.sessionCode();
        lastStopTimeMs_ = link_.wallClockMs();
    } else if (start) {
        // tickStopResend compares the stop ids with each other, not with current_, so a leftover
        // stop of the previous take has to be removed here.
        forgetLastTake();
    }

    // 5. The cloud-link form.
    link_.sendPluginJson("plugin-rec", body);

    // 6.
    logLine<256>(log_, "sendRecordingState(%s): time=%.2fs samples=%lld ws-connected=%d bridge=%d",
                 recording ? "START" : "STOP", anchorMeta_.timeInSeconds,
                 static_cast<long long>(anchorMeta_.timeInSamples), link_.cloudLinkOpen() ? 1 : 0,
                 link_.bridgeConnected() ? 1 : 0);

    // 7. What the host's input did over the take.
    if (stop) {
        // These are the counters as they stand, not differences from the baseline, and nothing is
        // logged when all three are zero.
        const auto repeat = shared_.inputRepeatBlocks.load();
        const auto stale = shared_.inputLapStaleBlocks.load();
        const auto silent = shared_.inputNearEdgeSilentBlocks.load();
        if (repeat != 0 || stale != 0 || silent != 0) {
            char a[24], b[24], c[24];
            firstAtText(a, shared_.firstRepeatAt.load());
            firstAtText(b, shared_.firstLapStaleAt.load());
            firstAtText(c, shared_.firstNearEdgeAt.load());
            logLine<256>(log_,
                         "INPUT-WITNESS (host send-role totals): repeat=%llu (first ts=%s) lapStale=%llu (first "
                         "ts=%s) zeroNearEdge=%llu (first ts=%s) sendBlocks=%llu reported=%d",
                         static_cast<unsigned long long>(repeat), a, static_cast<unsigned long long>(stale), b,
                         static_cast<unsigned long long>(silent), c,
                         static_cast<unsigned long long>(shared_.sendBlocks.load()), includeReport ? 1 : 0);
        }
    }
}

// The result says whether a capture existed, not whether it was usable: a capture that is present
// but inconsistent returns true and still leaves the anchor pending.
bool TakeEdges::beginAnchor() {
    const witnesses::TransportSnapshot snapshot = witnesses::readTransportSnapshot(shared_);
    // A capture read while it was being rewritten could mix two positions:
    // only a validated one anchors the take; otherwise the first roll does.
    const bool captured = snapshot.captured && snapshot.consistent;
    if (captured) {
        fromSnapshot(anchorMeta_, snapshot);
        pending_ = false;
    } else {
        // The start goes out before its anchor is known: it carries this
        // take's reset values, never what the last take's anchor said.
        anchorMeta_ = RecordingMeta{};
        pending_ = true;
        // Remembers which capture was already seen, so the first-roll tick waits for a different
        // one.
        anchorTransportSeq_ = snapshot.transportSeq;
    }
    // Needed after a good capture too, because fromSnapshot leaves the previous take's punch
    // fields in place.
    anchorMeta_.resetPunch();
    return snapshot.captured;
}

// Polled until a usable capture appears. If the start noted sequence 7, snapshots still at 7 are
// passed over, and the first consistent one with another number completes the anchor.
void TakeEdges::tickFirstRollCapture(AnchorPunch& punch) {
    if (!pending_)
        return;
    const witnesses::TransportSnapshot snapshot = witnesses::readTransportSnapshot(shared_);
    if (!snapshot.consistent || snapshot.transportSeq == anchorTransportSeq_)
        return;

    RecordingMeta meta = anchorMeta_;
    fromSnapshot(meta, snapshot);
    meta.firstRollLagFrames = -1;
    punchResult_ = punch.apply(meta, meta.timeInSamples);
    // Must follow apply, which may fill in rollStartSamples. A capture at sample 48512 with
    // rolling begun at 48000 gives a lag of 512; with no known roll start it stays -1.
    meta.firstRollLagFrames =
        meta.rollStartSamples != RecordingMeta::kNone ? meta.timeInSamples - meta.rollStartSamples : -1;
    anchorMeta_ = meta;
    // Ends the polling, so a take gets one revision, and later heartbeats no longer report the
    // anchor as pending.
    pending_ = false;

    const EdgeJson body = anchorRevisionBody(current_, anchorMeta_, link_.edgeFacts(), inputReport(reportDue()));
    link_.sendBridgeJson(bridgeForm("rec-anchor", body));
    // Stored for re-delivery when the link opens and for the baton if the take changes hands.
    lastAnchorEdge_ = body;
    lastAnchorTakeId_ = current_;
    lastAnchorSessionCode_ = link_.sessionCode();
    lastAnchorTimeMs_ = link_.wallClockMs();
    link_.sendPluginJson("plugin-rec-anchor", body);

    char punchText[24], rollText[24], held[281];
    positionText(punchText, anchorMeta_.punchSamples);
    positionText(rollText, anchorMeta_.rollStartSamples);
    heldTelemetryText(punchResult_, held, sizeof held);
    const int needed = logLine<640>(
        log_,
        "ANCHOR: first-roll capture — samples=%lld ppq=%.2f bpm=%.1f punch=%s roll=%s L=%lld src=%s lag=%lld "
        "wit=%s%s (revision sent)",
        static_cast<long long>(anchorMeta_.timeInSamples), anchorMeta_.ppqPosition, anchorMeta_.bpm, punchText,
        rollText, static_cast<long long>(anchorMeta_.countInFrames), anchorMeta_.punchSource.c_str(),
        static_cast<long long>(anchorMeta_.firstRollLagFrames), punchResult_.witnessIsOther ? "other" : "own", held);
    // The buffer keeps 639 characters and the terminator, so a line needing exactly 640 has
    // already lost one.
    if (needed >= 640)
        logLine<96>(log_, "ANCHOR: line TRUNCATED — %d chars needed, %d kept", needed, 639);
}

// Losing ownership or the recording flag restarts the count, so the first heartbeat comes on the
// 60th qualifying tick in a row.
void TakeEdges::tickHeartbeat(bool isOwner, bool globalRecording, bool pureReceiver) {
    if (!isOwner || !globalRecording) {
        heartbeatTick_ = 0;
        return;
    }
    if (++heartbeatTick_ >= kHeartbeatTicks) {
        heartbeatTick_ = 0;
        sendRecordingState(true, false, pureReceiver);
    }
}

void TakeEdges::armStopResend() {
    // A start clears the stored stop, so if this take's stop was refused or suppressed there is
    // none here and nothing gets armed.
    pendingStopResendTake_ = lastStopEdge_ ? lastStopTakeId_ : std::string();
    resendsLeft_ = pendingStopResendTake_.empty() ? 0 : kStopResends;
    resendTick_ = 0;
}

// The body goes out as stored, with the facts of the moment it was built.
void TakeEdges::resend(const EdgeJson& body, const char* bridgeType, const char* cloudType) {
    link_.sendBridgeJson(bridgeForm(bridgeType, body));
    link_.sendPluginJson(cloudType, body);
}

void TakeEdges::tickStopResend(bool globalRecording) {
    if (resendsLeft_ <= 0)
        return;
    // Giving up is final: the count drops to zero, so an old stop does not resume once a newer
    // recording ends.
    if (globalRecording || pendingStopResendTake_.empty() || !lastStopEdge_ ||
        pendingStopResendTake_ != lastStopTakeId_) {
        resendsLeft_ = 0;
        resendTick_ = 0;
        pendingStopResendTake_.clear();
        return;
    }
    // Returns on ticks 1 to 29 and sends on the 30th; with two re-sends they fall 30 and 60 ticks
    // after arming.
    if (++resendTick_ <= kStopResendTicks - 1)
        return;
    resendTick_ = 0;
    --resendsLeft_;
    resend(*lastStopEdge_, "rec", "plugin-rec");
    logLine<160>(log_, "STOP RE-SEND: take=%s (%d left)", pendingStopResendTake_.c_str(), resendsLeft_);
}

// Session codes and times may stay behind, as re-delivery ignores them when no edge is stored.
void TakeEdges::forgetLastTake() {
    resendsLeft_ = 0;
    resendTick_ = 0;
    pendingStopResendTake_.clear();
    lastStopEdge_.reset();
    lastAnchorEdge_.reset();
    lastStopTakeId_.clear();
    lastAnchorTakeId_.clear();
}

TakeBaton TakeEdges::handOff() {
    TakeBaton baton;
    baton.takeId = current_;
    baton.anchor = anchorMeta_;
    baton.anchorPending = pending_;
    baton.anchorTransportSeq = anchorTransportSeq_;
    baton.inputWitnessBaseline = inputWitnessBaseline_;
    baton.inputWitnessArmed = inputWitnessArmed_;
    // A revision of an earlier take must not travel under this take's id.
    if (lastAnchorEdge_ && lastAnchorTakeId_ == current_) {
        baton.lastAnchorEdge = lastAnchorEdge_;
        baton.lastAnchorSessionCode = lastAnchorSessionCode_;
        baton.lastAnchorTimeMs = lastAnchorTimeMs_;
    }
    // current_ is kept, but with no assertion ownTakeOpen() turns false. Clearing pending_ leaves
    // completing the anchor to the heir, which received the sequence number for it.
    asserted_.clear();
    pending_ = false;
    heartbeatTick_ = 0;
    return baton;
}

void TakeEdges::adopt(const TakeBaton& baton) {
    // Has to come first, because the baton's anchor edge is written below into fields this call
    // clears.
    forgetLastTake();
    current_ = baton.takeId;
    asserted_ = baton.takeId;
    lastMinted_ = baton.takeId;
    receiveNoteLogged_ = false;
    anchorMeta_ = baton.anchor;
    pending_ = baton.anchorPending;
    anchorTransportSeq_ = baton.anchorTransportSeq;
    inputWitnessBaseline_ = baton.inputWitnessBaseline;
    inputWitnessArmed_ = baton.inputWitnessArmed;
    if (baton.lastAnchorEdge) {
        lastAnchorEdge_ = baton.lastAnchorEdge;
        lastAnchorTakeId_ = baton.takeId;
        lastAnchorSessionCode_ = baton.lastAnchorSessionCode;
        lastAnchorTimeMs_ = baton.lastAnchorTimeMs;
    }
    heartbeatTick_ = 0;
}

void TakeEdges::redeliverOnLinkOpen(bool pureReceiver) {
    // Checks lastMinted_ rather than asserted_, which a stop has already emptied by the time its
    // edge may need repeating.
    if (pureReceiver && (lastMinted_.empty() || lastMinted_ != current_))
        return;
    const std::int64_t now = link_.wallClockMs();
    const std::string code = link_.sessionCode();
    const auto due = [&](const std::optional<EdgeJson>& edge, const std::string& take, const std::string& edgeCode,
                         std::int64_t at) {
        // Negative if the wall clock was set back, which rules the edge out. An age of 120000 ms
        // still qualifies, 120001 does not.
        const std::int64_t age = now - at;
        return edge.has_value() && take == current_ && !code.empty() && code == edgeCode && age >= 0 &&
               age < kRedeliverWindowMs;
    };
    const bool anchorDue = due(lastAnchorEdge_, lastAnchorTakeId_, lastAnchorSessionCode_, lastAnchorTimeMs_);
    const bool stopDue = due(lastStopEdge_, lastStopTakeId_, lastStopSessionCode_, lastStopTimeMs_);
    // The anchor goes before the stop, in the order the take produced them.
    if (anchorDue)
        resend(*lastAnchorEdge_, "rec-anchor", "plugin-rec-anchor");
    if (stopDue)
        resend(*lastStopEdge_, "rec", "plugin-rec");
    if (anchorDue || stopDue)
        logLine<200>(log_, "RE-DELIVER (%s): stop=%d anchor=%d take=%s", "bridge open", stopDue ? 1 : 0,
                     anchorDue ? 1 : 0, current_.c_str());
}

}  // namespace ravelto::takes
