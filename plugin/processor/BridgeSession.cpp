// Keeping an instance in touch with the companion: dial and redial with
// back-off, hello and heartbeat, the session code shared with the companion
// and the other instances, and the cloud link relayed over the bridge. All
// of it runs on the message thread from the tick.

#include <cerrno>
#include <cstring>

#include "FrameBuilders.h"
#include "DebugLog.h"
#include "HostKey.h"
#include "HostText.h"
#include "PluginFormat.h"
#include "PluginProcessor.h"
#include "SessionCodeFile.h"
#include "SessionFolder.h"
#include "SessionInput.h"
#include "TakeCase.h"

namespace {

// Send leaves the switch and shares the final return, so a value outside the enum also reads as
// "send".
const char* rvRoleWord(ravelto::Role role) {
    switch (role) {
        case ravelto::Role::Receive: return "receive";
        case ravelto::Role::Session: return "session";
        case ravelto::Role::Send: break;
    }
    return "send";
}

}  // namespace

// The host and the wrapper never change while the instance lives: read them
// once rather than on every tick that compares the take case.
const RaveltoProcessor::HostFactsText& RaveltoProcessor::hostFacts() {
    if (!hostFactsCache) {
        juce::PluginHostType host;
        hostFactsCache = HostFactsText{
            juce::String(host.getHostDescription()).toStdString(), juce::PluginHostType::getHostPath().toStdString(),
            juce::String(juce::AudioProcessor::getWrapperTypeDescription(wrapperType)).toStdString()};
    }
    return *hostFactsCache;
}

// Drops the message without a word when the bridge is down or when it cannot be written or framed.
// Nothing is kept for later here, so state that must reach the companion has to be sent again
// after a redial, as the hello is.
void RaveltoProcessor::sendBridgeJson(const ravelto::bridgejson::Message& message) {
    if (!socket.isConnected()) return;
    const std::string text = ravelto::bridgejson::write(message);
    std::vector<std::uint8_t> frame;
    if (!text.empty() && ravelto::wire::appendAucFrame(frame, text)) socket.sendControl(frame.data(), frame.size());
}

// Sends a cloud message through the bridge in three steps: the relay admits it by link state,
// queue length and type, the body is wrapped for the bridge, and the result goes out as a control
// frame. Any verdict but Relay ends it silently.
void RaveltoProcessor::sendPluginJson(const std::string& type, const ravelto::bridgejson::Message& payload) {
    const auto verdict = cloudRelay.admit(cloudLinkOpen, socket.queuedCount(), type);
    if (verdict != ravelto::CloudRelay::Verdict::Relay) return;
    // "type" leads the cloud message, as "t" leads a bridge message.
    ravelto::bridgejson::Message message = ravelto::bridgejson::Message::object();
    message["type"] = type;
    // A payload that is not an object adds nothing, and a "type" of its own is skipped so it
    // cannot replace the one given by the caller.
    if (payload.is_object())
        for (auto it = payload.begin(); it != payload.end(); ++it)
            if (it.key() != "type") message[it.key()] = it.value();
    std::string wrapped;
    const std::string body = ravelto::bridgejson::write(message);
    if (body.empty()) return;
    if (ravelto::CloudRelay::wrap(body, wrapped) == ravelto::CloudRelay::Verdict::RefuseOverCap) {
        raveltoLog("CLOUD: frame refused (over the bridge's payload cap) — dropped");
        crumbs.record(ravelto::CrumbKind::CloudRefused, ravelto::CrumbThread::Msg, std::int64_t(body.size()), 0);
        return;
    }
    std::vector<std::uint8_t> frame;
    if (ravelto::wire::appendAucFrame(frame, wrapped)) socket.sendControl(frame.data(), frame.size());
}

void RaveltoProcessor::sendHello() {
    sendPluginJson("plugin-hello", {{"sessionId", getSessionCode()}, {"trackName", getTrackName()}});
}

void RaveltoProcessor::sendTrackName() {
    if (!cloudLinkOpen) return;  // the link's opening handshake sends it again
    sendPluginJson("plugin-trackname", {{"name", getTrackName()}});
}

bool RaveltoProcessor::streamsStemFlag() const {
    return onMasterBus.load() ? masterRecord.load() : effectiveRole() == ravelto::Role::Send;
}

// Asks the tracker with the cached host facts and the live script state. The log line is written
// just on the call where the tracker reports a fresh decision, so frequent calls from the tick do
// not fill the log.
std::int32_t RaveltoProcessor::currentTakeCase() {
    const HostFactsText& facts = hostFacts();
    const ravelto::HostFacts host{facts.description, facts.path, facts.wrapper};
    const auto reading = takeCaseTracker.current(juce::Time::getMillisecondCounter(), host, liveScriptState.load());
    if (reading.decidedNow) {
        const std::string line = ravelto::takeTruthLine(this, reading.takeCase, facts.description,
                                                        reading.formatToken != nullptr ? reading.formatToken : "");
        raveltoLog(line.c_str());
    }
    return reading.takeCase;
}

void RaveltoProcessor::sendBridgeHello() {
    const auto role = effectiveRole();
    // The role and take case that go into this hello are remembered, and bridgeMaintenanceStep
    // compares against them to notice when another hello is needed.
    lastHelloRole = std::int32_t(role);
    const HostFactsText& facts = hostFacts();
    const std::int32_t takeCase = currentTakeCase();
    lastHelloTakeCase = takeCase;

    const char* hostKey = ravelto::resolveHostKey(facts.description, facts.path);
    ravelto::bridgejson::Message hello = ravelto::bridgejson::Message::object();
    hello["t"] = "hello";
    hello["instanceUid"] = instanceUid;
    hello["role"] = rvRoleWord(role);
    hello["roleRestored"] = roleRestored;
    hello["receiveHidden"] = hiddenReceiveRestored;
    hello["trackName"] = getTrackName();
    hello["stemName"] = resolvedStemName();
    hello["bypassed"] = bypassState.bypassReported;
    hello["bypassKnown"] = bypassState.bypassKnown;
    hello["format"] = ravelto::pluginFormatToken(facts.wrapper);
    hello["host"] = ravelto::helloHostName(facts.description, facts.path);
    hello["hostKey"] = hostKey;
    hello["takeCase"] = ravelto::takeCaseName(takeCase);
    hello["hostRec"] = getGlobalPluginState().takeTruthSaid.load();
    hello["appLinked"] = appLinked.load();
    hello["streamsStem"] = streamsStemFlag();
    sendBridgeJson(hello);
    crumbs.record(ravelto::CrumbKind::Hello, ravelto::CrumbThread::Msg, std::int64_t(role), dialOkCount);
    // A receiver names its source right after the hello, so a new connection gets the subscription
    // again without a separate step.
    if (role == ravelto::Role::Receive) sendBridgeJson({{"t", "sub"}, {"source", subscribedSourceUid}});
}

void RaveltoProcessor::sendHeartbeat() {
    // Alive means the audio counter has moved since the last heartbeat, not that audio is running
    // at this instant.
    const bool alive = audioCallbackCount.load() != lastHeartbeatAudioCount;
    lastHeartbeatAudioCount = audioCallbackCount.load();

    const auto* bypassParam = bypass;
    // A missing bypass parameter is passed as "not bypassed". The block counters go in beside it,
    // so the verdict can rest on what the host really calls as well as on the parameter.
    const auto result = bypassState.evaluate(
        {bypassParam != nullptr && bypassParam->get(), audioCallbackCount.load(),
         bypassedCallbackCount.load()});
    // Only a changed report is logged, while the heartbeat below carries the current verdict each
    // time.
    if (result.reportChanged) {
        const std::string line = "BYPASS-REPORT uid=" + instanceUid + " track=" + resolvedStemName() +
                                 " bypassed=" + (result.bypassed ? "1" : "0") + " known=" +
                                 (result.known ? "1" : "0") +
                                 " paramBlocks=" + std::to_string(bypassedCallbackCount.load());
        raveltoLog(line.c_str());
    }
    sendBridgeJson({{"t", "heartbeat"},
                    {"alive", alive},
                    {"bypassed", result.bypassed},
                    {"bypassKnown", result.known},
                    {"dropFull", socket.dropFull()},
                    {"dropDisc", socket.dropDisc()},
                    {"dropStale", socket.dropStale()},
                    {"dropStem", socket.dropStem()},
                    {"dropOverlap", socket.dropOverlap()},
                    {"hostRec", getGlobalPluginState().takeTruthSaid.load()},
                    {"appLinked", appLinked.load()},
                    {"streamsStem", streamsStemFlag()}});
}

bool RaveltoProcessor::deriveSessionFolder(const std::string& code) {
    // Recorded only once it exists: a folder that is not there would hide
    // every file the companion delivers, and a previous session's folder
    // must not stay behind for a new code.
    sessionFolder.set({});
    const auto plan = ravelto::sessionFolderFor(ravelto::companionFolder(), code);
    if (!plan.ok) {
        // The code comes from outside: never let it name a folder outside
        // the sessions folder. Keep the code, skip the folder.
        raveltoLogf<256>("setSessionCode: no session folder for this code (%s)", plan.reason);
        return false;
    }
    std::string error;
    if (!ravelto::createSessionFolders(plan, error)) {
        raveltoLogf<320>("setSessionCode: session folder '%s' could not be created (%s) — not used",
                         plan.folder.c_str(), error.c_str());
        return false;
    }
    sessionFolder.set(plan.folder);
    return true;
}

// Stores the code first, so it is kept even when no folder can be made for it. The folder is
// derived before the global lock is taken, which keeps disk work outside it, and before the shared
// copy is built, so the other instances receive the finished path.
void RaveltoProcessor::setSessionCode(const std::string& code) {
    sessionCode.set(code);
    if (!code.empty() && deriveSessionFolder(code))
        raveltoLogf<256>("setSessionCode: derived sessionFolder='%s'", getSessionFolder().c_str());
    auto& global = getGlobalPluginState();
    std::lock_guard lock(global.mutex);
    global.sessionCode = code;
    // An empty code clears the global one but is not pushed to the other instances.
    if (code.empty()) return;
    const SharedSession shared{code, getSessionFolder(), serverHost, serverPort};
    // Runs with the global lock held, which keeps the instance list steady during the walk;
    // whatever joinSharedSession calls must not wait for that lock.
    for (RaveltoProcessor* other : global.instances)
        if (other != this) other->joinSharedSession(shared);
}

// Takes over the folder as the setting instance resolved it, which may be empty, instead of
// creating it again. The pending relink makes this instance's next cloud-link update repeat the
// handshake with the new code.
void RaveltoProcessor::joinSharedSession(const SharedSession& shared) {
    sessionCode.set(shared.code);
    sessionFolder.set(shared.folder);
    serverHost = shared.host;
    serverPort = shared.port;
    appLinked.store(false);
    cloudRelinkPending = true;
}

// Host and port take effect here at once, while the code is only returned: the caller has to pass
// it to setSessionCode for it to count.
std::string RaveltoProcessor::parseSessionInput(const std::string& text) {
    const ravelto::SessionInput input = ravelto::parseSessionInput(text);
    serverHost = input.host;
    serverPort = input.port;
    return input.code;
}

void RaveltoProcessor::probeLogAndSessionFile() {
    // Set before the work, so the probe runs once per instance whatever it finds.
    logPathProbed = true;
    raveltoLog("BRIDGE-LOGPATH ok");
    const std::string path = ravelto::companionFolder() + "/.session-code";
    const juce::File file(path);
    if (!file.existsAsFile()) {
        raveltoLogf<96>("BRIDGE-FILEREAD fail errno=%d exists=0", ENOENT);
        return;
    }
    // Logs the length of the code and not the code itself.
    raveltoLogf<96>("BRIDGE-FILEREAD ok len=%d", int(ravelto::readSessionCodeFile(ravelto::companionFolder()).size()));
}

// Tries the companion once on the local machine. The redial policy is told of every attempt, good
// or bad, and answers with the next interval in ticks; dividing by 30 turns it into whole seconds
// for the log, so 90 ticks read as 3 s and 45 as 1 s.
void RaveltoProcessor::dialBridge() {
    errno = 0;
    const int port = serverPort;
    const bool ok = socket.connect("127.0.0.1", port);
    const int dialErrno = ok ? 0 : socket.lastDialErrno();
    const std::int32_t interval = redial.afterDialAttempt();
    if (ok) {
        // A fresh connection knows nothing of this instance, so a hello is owed. Until it is sent,
        // updateCloudLink keeps the cloud link closed, which puts the hello ahead of the cloud
        // handshake.
        helloDirty = true;
        ++dialOkCount;
        liveScriptState.store(-1);
        crumbsPass.fullPending = true;
        crumbsPass.capable = false;
        char suffix[64] = "";
        // Two negative values are markers for a replay that did not happen; anything else is
        // printed as a count with its size. A plan of 3 with 20480 bytes gives " replayed=3 (20
        // KB)".
        const int plan = socket.lastReplayPlan();
        if (plan == -1)
            std::snprintf(suffix, sizeof suffix, " replayed=off");
        else if (plan == -2)
            std::snprintf(suffix, sizeof suffix, " replayed=stale (skipped)");
        else
            std::snprintf(suffix, sizeof suffix, " replayed=%d (%.0f KB)", plan,
                          double(socket.lastReplayBytes()) / 1024.0);
        raveltoLogf<220>("BRIDGE-DIAL %s errno=%d port=%d (next retry in %ds)%s", "ok", 0, port, interval / 30,
                         suffix);
        crumbs.record(ravelto::CrumbKind::BridgeDialOk, ravelto::CrumbThread::Msg, dialOkCount, port);
    } else {
        // A refused dial leaves no log line, since it would repeat with each retry; the crumb
        // below still records it.
        if (!socket.dialRefused())
            raveltoLogf<220>("BRIDGE-DIAL %s errno=%d port=%d (next retry in %ds)%s", "fail", dialErrno, port,
                             interval / 30, "");
        crumbs.record(ravelto::CrumbKind::BridgeDialFail, ravelto::CrumbThread::Msg, dialErrno, interval / 30);
    }
    if (!logPathProbed) probeLogAndSessionFile();
}

void RaveltoProcessor::logReplayReport() {
    ravelto::ReplayReport report;
    if (replayReports.takeNew(socket.replayReports(), report)) raveltoLog(ravelto::replayReportLine(report).c_str());
}

// One tick of upkeep, and the order matters: the session file is followed before the link is
// handled, so a new code is in place for the handshake, and the drop check comes before any dial,
// so a lost connection is reported before it is replaced.
void RaveltoProcessor::bridgeMaintenanceStep() {
    // 1. Identity re-hello while the cloud service has not bound us.
    if (cloudLinkOpen && !getSessionCode().empty() && !identityBound.load()) {
        // Fires on the 30th unbound tick in a row, when the counter stands at 29, which is about a
        // second at 30 ticks per second. Binding, a closed link or an empty code starts the count
        // again.
        if (identityRetryTicks++ >= 29) {
            identityRetryTicks = 0;
            raveltoLog("IDENTITY: unbound — re-sending plugin-hello");
            sendHello();
        }
    } else {
        identityRetryTicks = 0;
    }

    // 2. Follow the companion's session file.
    auto& global = getGlobalPluginState();
    if (sessionSync.pollDue()) {
        const auto reading = ravelto::readSessionCode(ravelto::companionFolder());
        using Status = ravelto::SessionCodeReading::Status;
        // A file that is there but cannot be taken as text counts as present
        // and blank: the current code stays. Said once per such spell.
        const bool notText = reading.status == Status::NotText;
        if (notText && !sessionSync.notTextReported)
            raveltoLog("SESSION-SYNC: companion session file is not valid UTF-8 text — ignored, code kept");
        sessionSync.notTextReported = notText;
        // Absence becomes nullopt and a blank file an empty string, so onPoll can tell a file that
        // is gone from one that says nothing.
        const std::optional<std::string> fileCode =
            reading.status == Status::Absent ? std::nullopt : std::optional<std::string>(reading.code);
        // The view points into `fileCode`, which therefore has to stay alive and unchanged through
        // the onPoll call.
        const std::optional<std::string_view> view =
            fileCode ? std::optional<std::string_view>(*fileCode) : std::nullopt;
        switch (sessionSync.onPoll(view, getSessionCode(), global.recording.load())) {
            case ravelto::SessionFileSync::Action::ClearCode:
                raveltoLog("SESSION-SYNC: companion session file gone for 3 polls — clearing plugin session code");
                // No relink is requested here: with an empty code, updateCloudLink closes the link
                // later in this same tick.
                setSessionCode({});
                appLinked.store(false);
                break;
            case ravelto::SessionFileSync::Action::AdoptCode:
                raveltoLogf<128>("SESSION-SYNC: auto-adopting code '%s' from companion app", fileCode->c_str());
                setSessionCode(*fileCode);
                appLinked.store(false);
                // The link may already be open for the old code, and updateCloudLink would then
                // leave it alone; this flag makes it send the handshake again.
                cloudRelinkPending = true;
                break;
            case ravelto::SessionFileSync::Action::None: break;
        }
    }

    // 3 and 4. Connection state and the redial policy.
    const bool connected = socket.isConnected();
    // The mark moves only while connected. After a drop it holds the count from the last connected
    // tick, so stems lost since then show up as a difference. For a mark of 4 and a count now at
    // 6, two were lost while waiting.
    if (connected) stemDropMark = socket.dropStem();
    const bool takeOpen = ravelto::takeIsOpen(global.recording.load(), assertedTakeId, currentTakeId);
    const bool stemsWaiting = ravelto::stemsWaitingUnharmed(socket.stemRecordCount(), socket.dropStem(), stemDropMark);
    const auto step = redial.onTick({connected, socket.dropReason(), takeOpen, stemsWaiting});
    if (step.newDrop) {
        const int reason = socket.dropReason();
        raveltoLogf<260>("BRIDGE-DROP reason=%s after %.1fs connected; queued=%d (stems=%d) carried across the "
                         "re-dial; dropStem=%llu dropOverlap=%llu lastSeq=%u; re-dial in %d tick(s)",
                         ravelto::SocketClient::dropReasonName(reason), double(step.uptimeAtDrop) / 30.0,
                         int(socket.queuedCount()), int(socket.stemRecordCount()),
                         static_cast<unsigned long long>(socket.dropStem()),
                         static_cast<unsigned long long>(socket.dropOverlap()), stemStreamer.lastSequence(), step.interval);
        // Uptime is counted in ticks, 30 to the second: 450 ticks are logged as 15.0 s and
        // recorded here as 15000 ms. Widening before the multiplication keeps a long uptime from
        // overflowing.
        crumbs.record(ravelto::CrumbKind::BridgeDrop, ravelto::CrumbThread::Msg, reason,
                      std::int64_t(step.uptimeAtDrop) * 1000 / 30);
    }

    // 5. What the last redial replayed.
    logReplayReport();

    // 6. Hello, heartbeat, or a dial.
    if (connected) {
        const auto role = std::int32_t(effectiveRole());
        if (role != lastHelloRole) helloDirty = true;
        // A negative remembered case skips the comparison, so currentTakeCase() is not asked from
        // here until a hello has stored a real one.
        if (lastHelloTakeCase >= 0 && currentTakeCase() != lastHelloTakeCase) helloDirty = true;
        if (helloDirty) {
            // The first hello after a load waits up to 60 ticks for the saved
            // role; the counter is never reset, so later hellos (after a
            // redial, a rename, a take-case change) go out at once.
            const bool waited = helloWaitTicks >= 59;
            if (helloWaitTicks < 59) ++helloWaitTicks;
            if (stateRestored || waited) {
                helloDirty = false;
                sendBridgeHello();
            }
        }
        // Due on every 60th connected tick, about two seconds apart. The counter stands still
        // while the bridge is down and carries on from there.
        if (heartbeatTicks++ >= 59) {
            heartbeatTicks = 0;
            sendHeartbeat();
        }
    } else {
        liveScriptState.store(-1);
        if (step.dialDue) dialBridge();
    }

    // 7. The cloud link over the bridge.
    updateCloudLink(socket.isConnected());
}

// Brings the cloud link in line with the bridge, and does nothing when they already agree. The
// caller asks the socket again for `connected`, because a dial earlier in the tick may have
// changed it.
void RaveltoProcessor::updateCloudLink(bool connected) {
    if (!connected || getSessionCode().empty() || helloDirty) {
        cloudRelinkPending = false;
        // The flags are reset and the closing logged on the change from open to closed, not on
        // each tick spent closed.
        if (cloudLinkOpen) {
            cloudLinkOpen = false;
            cloudLinkOpenForAudio.store(false);
            appLinked.store(false);
            identityBound.store(false);
            raveltoLog("CLOUD-LINK: closed (bridge down or no session code)");
            crumbs.record(ravelto::CrumbKind::CloudClosed, ravelto::CrumbThread::Msg, 0, 0);
        }
        return;
    }
    // Comparing dial counts catches a reconnect that no tick saw as closed: a link opened at dial
    // 3 finds the count at 4 and sends its handshake again.
    if (cloudLinkOpen && !cloudRelinkPending && dialOkCount == cloudLinkDialCount) return;
    // Must be set before the sends below: sendPluginJson passes it to the relay for admission, and
    // sendTrackName returns at once while it is false.
    cloudLinkOpen = true;
    cloudRelinkPending = false;
    cloudLinkDialCount = dialOkCount;
    cloudLinkOpenForAudio.store(true);
    // A new handshake needs a new confirmation. Until it comes, the first step of
    // bridgeMaintenanceStep keeps repeating the plugin-hello.
    identityBound.store(false);
    raveltoLog("CLOUD-LINK: open over the localhost bridge — handshake sent");
    crumbs.record(ravelto::CrumbKind::CloudOpen, ravelto::CrumbThread::Msg, dialOkCount, 0);
    sendHello();
    sendPluginJson("plugin-fmt", {{"sampleRate", sampleRate}, {"blockSize", blockSize},
                                  {"channels", getTotalNumInputChannels()}});
    sendTrackName();
    if (receiveSlot >= 1) sendPluginJson("plugin-slot", {{"slot", receiveSlot}});
}
