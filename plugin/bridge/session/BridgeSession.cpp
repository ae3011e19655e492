/*
 * Keeps one instance's conversation with the companion going over the localhost bridge, and the
 * cloud messages that travel through it. maintain() is the periodic step: it follows the
 * companion's session file, asks the redial policy whether to dial, sends the hello or heartbeat
 * and then opens or closes the cloud link. A successful dial sets helloDirty_ and raises dialsOk_;
 * the cloud link stays closed until that hello has gone out, then sends its own handshake. Bridge
 * messages leave through sendBridgeJson(), cloud messages through sendPluginJson(), which has the
 * relay admit and wrap them first.
 */
#include "bridge/session/BridgeSession.h"

#include <cerrno>
#include <cstdio>

#include "bridge/BridgeLog.h"
#include "bridge/FrameBuilders.h"
#include "bridge/session/SessionInput.h"
#include "diagnostics/DebugLog.h"
#include "model/Role.h"
#include "model/TakeCase.h"

namespace ravelto::bridge {

BridgeSession::BridgeSession(BridgeLink& bridgeLink, BridgeSessionHost& instance,
                             diagnostics::BreadcrumbRing<512>& ring)
    : link_(bridgeLink), sessionHost_(instance), crumbs_(ring) {}

// Sends one message as a single frame. With the link down, or when no text or frame can be made of
// it, the message is dropped silently, so callers that need it delivered must send it again after
// a redial, as the hello does.
void BridgeSession::sendBridgeJson(const bridgejson::Message& message) {
    if (!link_.isConnected())
        return;
    const std::string text = bridgejson::write(message);
    std::vector<std::uint8_t> frame;
    if (!text.empty() && wire::appendAucFrame(frame, text))
        (void)link_.sendControl(frame.data(), frame.size());
}

void BridgeSession::sendPluginJson(const std::string& type, const bridgejson::Message& payload) {
    // The relay judges the link flag, the queue depth and the type before any text is built. Any
    // verdict but Relay ends the call without a log line.
    const auto verdict = cloudRelay_.admit(linkOpen_, link_.queuedCount(), type);
    if (verdict != CloudRelay::Verdict::Relay)
        return;
    // "type" leads the cloud message, as "t" leads a bridge message.
    bridgejson::Message message = bridgejson::Message::object();
    message["type"] = type;
    // A "type" key in the payload is skipped, since it would overwrite the type the relay has just
    // admitted. A payload that is not an object adds nothing, and the message carries its type
    // alone.
    if (payload.is_object())
        for (auto it = payload.begin(); it != payload.end(); ++it)
            if (it.key() != "type")
                message[it.key()] = it.value();
    const std::string body = bridgejson::write(message);
    if (body.empty())
        return;
    std::string wrapped;
    if (CloudRelay::wrap(body, wrapped) == CloudRelay::Verdict::RefuseOverCap) {
        raveltoLog("CLOUD: frame refused (over the bridge's payload cap) — dropped");
        // The size recorded is that of the message before wrapping.
        crumbs_.record(diagnostics::CrumbKind::CloudRefused, diagnostics::CrumbThread::Msg, std::int64_t(body.size()),
                       0);
        return;
    }
    std::vector<std::uint8_t> frame;
    if (wire::appendAucFrame(frame, wrapped))
        (void)link_.sendControl(frame.data(), frame.size());
}

void BridgeSession::sendCloudHello() {
    sendPluginJson("plugin-hello",
                   {{"sessionId", sessionHost_.sessionCode()}, {"trackName", sessionHost_.helloFacts().trackName}});
}

void BridgeSession::sendTrackName() {
    if (!linkOpen_)
        return;  // the link's opening handshake sends it again
    sendPluginJson("plugin-trackname", {{"name", sessionHost_.helloFacts().trackName}});
}

// Takes the address of a newly shared session. An open bridge connection is left alone: the port
// counts from the next dial on, and relinkPending_ makes the next updateCloudLink() repeat the
// handshake if the cloud link is open. If the link cannot be open then, the flag is dropped, as
// the later opening sends the handshake anyway.
void BridgeSession::sessionShared(const std::string& serverHost, std::int32_t serverPort) {
    host_ = serverHost;
    port_ = serverPort;
    appLinkedFlag_.store(false);
    relinkPending_ = true;
}

// Stores the host and port found in the typed text, replacing the earlier ones, and only returns
// the code; applying it is left to the caller.
std::string BridgeSession::parseSessionInput(const std::string& text) {
    // The qualified name picks the free function; the bare name would find this method instead.
    const SessionInput input = ravelto::bridge::parseSessionInput(text);
    host_ = input.host;
    port_ = input.port;
    return input.code;
}

// One tick, on the message thread as redial_ requires. The order matters: the session file comes
// before the cloud link, so that a code adopted in this tick can be announced in it, and the hello
// comes before the cloud link because a hello still owed keeps that link closed.
void BridgeSession::maintain() {
    // What the I/O thread said since the last tick (it never writes a log
    // line itself).
    flushDeferredBridgeLogs();
    identityReHello();    // 1
    followSessionFile();  // 2

    // 3 and 4. Connection state and the redial policy.
    const bool connected = link_.isConnected();
    // The mark follows the count of lost stem frames while connected and stands still through a
    // drop. If it stopped at 5, a sixth loss makes stemsWaiting false, and fast redial then lasts
    // only while a take is open.
    if (connected)
        stemDropMark_ = link_.drops().stem;
    const bool takeOpen = sessionHost_.recordingAnywhere() || sessionHost_.ownTakeOpen();
    const bool stemsWaiting = stemsWaitingUnharmed(link_.stemRecordCount(), link_.drops().stem, stemDropMark_);
    const auto step = redial_.onTick({connected, link_.dropReason(), takeOpen, stemsWaiting});
    if (step.newDrop)
        logDrop(step);

    // 5. What the last redial replayed.
    ReplayReport report;
    if (replayReports_.takeNew(link_.replayReports(), report))
        raveltoLog(replayReportLine(report).c_str());

    // 6. Hello, heartbeat, or a dial.
    if (connected) {
        refreshHello();
        // The test reads the counter before raising it, so every 60th connected tick sends a
        // heartbeat, about one in two seconds. A drop does not reset the count.
        if (heartbeatTicks_++ >= 59) {
            heartbeatTicks_ = 0;
            sendHeartbeat();
        }
    } else {
        liveScript_.store(-1);
        // A dial that succeeds here leaves its hello to a later tick, so the cloud link cannot
        // open in this one.
        if (step.dialDue)
            dial();
    }

    // 7. The cloud link over the bridge.
    updateCloudLink(link_.isConnected());
}

void BridgeSession::identityReHello() {
    // While the cloud service has not bound us, say hello again every 30 ticks.
    if (linkOpen_ && !sessionHost_.sessionCode().empty() && !identityBoundFlag_.load()) {
        if (identityRetryTicks_++ >= 29) {
            identityRetryTicks_ = 0;
            raveltoLog("IDENTITY: unbound — re-sending plugin-hello");
            sendCloudHello();
        }
    } else {
        // Bound, closed or without a code, the count starts afresh, so the next unbound spell
        // waits its full 30 ticks before the first repeat.
        identityRetryTicks_ = 0;
    }
}

void BridgeSession::followSessionFile() {
    if (!sessionSync_.pollDue())
        return;
    using State = BridgeSessionHost::CompanionCode::State;
    const auto file = sessionHost_.readCompanionSessionCode();
    // A file that is there but cannot be taken as text counts as present and
    // blank: the current code stays. Said once per such spell.
    const bool notText = file.state == State::NotText;
    if (notText && !sessionSync_.notTextReported)
        raveltoLog("SESSION-SYNC: companion session file is not valid UTF-8 text — ignored, code kept");
    sessionSync_.notTextReported = notText;
    // Kept in a named string because the view below points into it and must stay valid through
    // onPoll().
    const std::string fileCode = file.state == State::Present ? file.code : std::string();
    const std::optional<std::string_view> view =
        file.state == State::Absent ? std::nullopt : std::optional<std::string_view>(fileCode);
    switch (sessionSync_.onPoll(view, sessionHost_.sessionCode(), sessionHost_.recordingAnywhere())) {
        case SessionFileSync::Action::ClearCode:
            raveltoLog("SESSION-SYNC: companion session file gone for 3 polls — clearing plugin session code");
            sessionHost_.applySessionCode({});
            // No relink is asked for: once the code is empty, updateCloudLink() closes the link at
            // the end of the tick.
            appLinkedFlag_.store(false);
            break;
        case SessionFileSync::Action::AdoptCode:
            raveltoLogf<128>("SESSION-SYNC: auto-adopting code '%s' from companion app", fileCode.c_str());
            sessionHost_.applySessionCode(fileCode);
            appLinkedFlag_.store(false);
            // The link may already be open under the old code; this makes updateCloudLink() send
            // the handshake again with the new one.
            relinkPending_ = true;
            break;
        case SessionFileSync::Action::None:
            break;
    }
}

void BridgeSession::logDrop(const BridgeRedialPolicy::TickResult& step) {
    const int reason = link_.dropReason();
    const auto drops = link_.drops();
    raveltoLogf<260>(
        "BRIDGE-DROP reason=%s after %.1fs connected; queued=%d (stems=%d) carried across the "
        "re-dial; dropStem=%llu dropOverlap=%llu lastSeq=%u; re-dial in %d tick(s)",
        link_.dropReasonName(reason), double(step.uptimeAtDrop) / 30.0, int(link_.queuedCount()),
        int(link_.stemRecordCount()), static_cast<unsigned long long>(drops.stem),
        static_cast<unsigned long long>(drops.overlap), sessionHost_.lastStemSequence(), step.interval);
    // The uptime goes in as milliseconds: 4500 ticks are 150.0 s in the log line and 150000 here.
    // It is widened before the multiplication, which would overflow 32 bits after some 20 hours
    // connected.
    crumbs_.record(diagnostics::CrumbKind::BridgeDrop, diagnostics::CrumbThread::Msg, reason,
                   std::int64_t(step.uptimeAtDrop) * 1000 / 30);
}

// Called only while connected. A hello is owed after a dial, or when the role or take case differs
// from what the last hello said.
void BridgeSession::refreshHello() {
    if (sessionHost_.effectiveRole() != lastHelloRole_)
        helloDirty_ = true;
    if (lastHelloTakeCase_ && sessionHost_.currentTakeCase() != *lastHelloTakeCase_)
        helloDirty_ = true;
    if (!helloDirty_)
        return;
    // The first hello after a load waits up to 60 ticks for the saved role;
    // the counter is never reset, so later hellos (after a redial, a rename,
    // a take-case change) go out at once.
    const bool waited = helloWaitTicks_ >= 59;
    if (helloWaitTicks_ < 59)
        ++helloWaitTicks_;
    if (sessionHost_.stateRestored() || waited) {
        // Cleared without knowing whether the hello got out. Should the connection go at this
        // moment, the next successful dial sets the flag again.
        helloDirty_ = false;
        sendBridgeHello();
    }
}

// The role and take case are read once, remembered and sent from the same values, so that
// refreshHello() compares against what the companion was really told.
void BridgeSession::sendBridgeHello() {
    const BridgeSessionHost::HelloFacts facts = sessionHost_.helloFacts();
    const model::Role role = sessionHost_.effectiveRole();
    lastHelloRole_ = role;
    const model::TakeCase takeCase = sessionHost_.currentTakeCase();
    lastHelloTakeCase_ = takeCase;

    bridgejson::Message hello = bridgejson::Message::object();
    hello["t"] = "hello";
    hello["instanceUid"] = sessionHost_.instanceUid();
    hello["role"] = model::roleWireName(role);
    hello["roleRestored"] = facts.roleRestored;
    hello["receiveHidden"] = facts.receiveHidden;
    hello["trackName"] = facts.trackName;
    hello["stemName"] = facts.stemName;
    // Repeats the bypass state as last judged; the judging itself is done in sendHeartbeat().
    hello["bypassed"] = bypassState_.bypassReported;
    hello["bypassKnown"] = bypassState_.bypassKnown;
    hello["format"] = facts.format;
    hello["host"] = facts.host;
    hello["hostKey"] = facts.hostKey;
    hello["takeCase"] = model::takeCaseName(takeCase);
    hello["hostRec"] = sessionHost_.takeTruthSaid();
    hello["appLinked"] = appLinkedFlag_.load();
    hello["streamsStem"] = facts.streamsStem;
    sendBridgeJson(hello);
    crumbs_.record(diagnostics::CrumbKind::Hello, diagnostics::CrumbThread::Msg, model::roleNumber(role), dialsOk_);
    // Follows the hello on the same connection, so a repeated hello renews the subscription too.
    if (role == model::Role::Receive)
        sendBridgeJson({{"t", "sub"}, {"source", facts.subscribedSource}});
}

void BridgeSession::sendHeartbeat() {
    const auto activity = sessionHost_.audioActivity();
    // Alive means that the callback count has moved since the previous heartbeat: 1200 and then
    // 1200 again reports false. After a redial the comparison reaches back across the time the
    // bridge was down.
    const bool alive = activity.audioCallbacks != lastHeartbeatAudioCount_;
    lastHeartbeatAudioCount_ = activity.audioCallbacks;

    const auto result =
        bypassState_.evaluate({activity.bypassParameterSet, activity.audioCallbacks, activity.bypassedCallbacks});
    if (result.reportChanged) {
        const std::string line = "BYPASS-REPORT uid=" + sessionHost_.instanceUid() +
                                 " track=" + sessionHost_.helloFacts().stemName +
                                 " bypassed=" + (result.bypassed ? "1" : "0") + " known=" + (result.known ? "1" : "0") +
                                 " paramBlocks=" + std::to_string(activity.bypassedCallbacks);
        raveltoLog(line.c_str());
    }
    const auto drops = link_.drops();
    sendBridgeJson({{"t", "heartbeat"},
                    {"alive", alive},
                    {"bypassed", result.bypassed},
                    {"bypassKnown", result.known},
                    {"dropFull", drops.full},
                    {"dropDisc", drops.disc},
                    {"dropStale", drops.stale},
                    {"dropStem", drops.stem},
                    {"dropOverlap", drops.overlap},
                    {"hostRec", sessionHost_.takeTruthSaid()},
                    {"appLinked", appLinkedFlag_.load()},
                    {"streamsStem", sessionHost_.helloFacts().streamsStem}});
}

void BridgeSession::probeLogAndSessionFile() {
    // Set before the read, so that dial() comes here once, whatever the file turns out to be.
    logPathProbed_ = true;
    raveltoLog("BRIDGE-LOGPATH ok");
    const auto file = sessionHost_.readCompanionSessionCode();
    if (file.state == BridgeSessionHost::CompanionCode::State::Absent) {
        // The read reports a state and no error number, so the log line names ENOENT itself.
        raveltoLogf<96>("BRIDGE-FILEREAD fail errno=%d exists=0", ENOENT);
        return;
    }
    raveltoLogf<96>("BRIDGE-FILEREAD ok len=%d", int(file.code.size()));
}

void BridgeSession::dial() {
    errno = 0;
    const int port = port_;
    const bool ok = link_.connect("127.0.0.1", port);  // the typed host is never dialled
    const int dialErrno = ok ? 0 : link_.lastDialErrno();
    // Needed after failures and successes alike. The interval it returns is the one logged as the
    // next retry: 60 ticks print as 2 s, 120 as 4 s.
    const std::int32_t interval = redial_.afterDialAttempt();
    if (ok) {
        // The companion has yet to hear of this instance on the new connection, so a hello is
        // owed; the higher dialsOk_ tells updateCloudLink() that its last handshake went to an
        // earlier one.
        helloDirty_ = true;
        ++dialsOk_;
        liveScript_.store(-1);
        sessionHost_.bridgeDialled();
        char suffix[64] = "";
        // What the history holds for a replay; whether it goes out is the
        // companion's answer to this connection's hello (REPLAY-... line).
        const int plan = link_.lastReplayPlan();
        if (plan == -2)
            std::snprintf(suffix, sizeof suffix, " replay=stale (skipped)");
        else
            std::snprintf(suffix, sizeof suffix, " replay=%d (%.0f KB) if stemSeq", plan,
                          double(link_.lastReplayBytes()) / 1024.0);
        raveltoLogf<220>("BRIDGE-DIAL %s errno=%d port=%d (next retry in %ds)%s", "ok", 0, port, interval / 30, suffix);
        crumbs_.record(diagnostics::CrumbKind::BridgeDialOk, diagnostics::CrumbThread::Msg, dialsOk_, port);
    } else {
        // While nothing listens on the port, retries end refused, and a line for each would flood
        // the log. The crumb below is recorded either way.
        if (!link_.dialRefused())
            raveltoLogf<220>("BRIDGE-DIAL %s errno=%d port=%d (next retry in %ds)%s", "fail", dialErrno, port,
                             interval / 30, "");
        crumbs_.record(diagnostics::CrumbKind::BridgeDialFail, diagnostics::CrumbThread::Msg, dialErrno, interval / 30);
    }
    if (!logPathProbed_)
        probeLogAndSessionFile();
}

// The cloud link has no socket of its own: it counts as open while the bridge is up, a session
// code is set and no hello is owed. Called at the end of each tick, it does work only when one of
// these changes, a relink is pending or the connection is a new one.
void BridgeSession::updateCloudLink(bool connected) {
    if (!connected || sessionHost_.sessionCode().empty() || helloDirty_) {
        relinkPending_ = false;
        if (linkOpen_) {
            linkOpen_ = false;
            linkOpenForAudio_.store(false);
            appLinkedFlag_.store(false);
            identityBoundFlag_.store(false);
            raveltoLog("CLOUD-LINK: closed (bridge down or no session code)");
            crumbs_.record(diagnostics::CrumbKind::CloudClosed, diagnostics::CrumbThread::Msg, 0, 0);
        }
        return;
    }
    if (linkOpen_ && !relinkPending_ && dialsOk_ == linkDialCount_)
        return;
    // Must be set before the messages below: sendPluginJson() hands this flag to the relay, and
    // sendTrackName() returns at once without it.
    linkOpen_ = true;
    ++linkOpenings_;
    relinkPending_ = false;
    linkDialCount_ = dialsOk_;
    linkOpenForAudio_.store(true);
    // A binding from an earlier handshake no longer counts; until the flag is set again,
    // identityReHello() repeats the hello.
    identityBoundFlag_.store(false);
    raveltoLog("CLOUD-LINK: open over the localhost bridge — handshake sent");
    crumbs_.record(diagnostics::CrumbKind::CloudOpen, diagnostics::CrumbThread::Msg, dialsOk_, 0);
    sendCloudHello();
    const auto fmt = sessionHost_.format();
    sendPluginJson("plugin-fmt",
                   {{"sampleRate", fmt.sampleRate}, {"blockSize", fmt.blockSize}, {"channels", fmt.inputChannels}});
    sendTrackName();
    // A receiveSlot below 1 sends no slot message.
    if (fmt.receiveSlot >= 1)
        sendPluginJson("plugin-slot", {{"slot", fmt.receiveSlot}});
}

}  // namespace ravelto::bridge
