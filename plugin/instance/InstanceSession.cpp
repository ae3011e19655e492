// The instance's side of its bridge session: what the session asks of it
// (SessionHost), the session code it shares with the other instances of the
// process, and the thin forwards the editor and the tick use. The session
// itself (dial, hello, heartbeat, cloud link) is ravelto::BridgeSession.

#include "bridge/session/SessionCodeFile.h"
#include "bridge/session/SessionFolder.h"
#include "diagnostics/DebugLog.h"
#include "instance/Instance.h"
#include "takes/HostKey.h"
#include "takes/HostText.h"
#include "takes/PluginFormat.h"

namespace ravelto::instance {

const HostFacts& Instance::hostFacts() { return host_.hostFacts(); }

model::TakeCase Instance::currentTakeCase() {
    const HostFacts& facts = hostFacts();
    const ravelto::takes::HostFacts host{facts.description, facts.path, facts.wrapper};
    const auto reading = takeCaseTracker_.current(host_.millisecondCounter(), host, session_.liveScriptState());
    if (reading.decidedNow) {
        const std::string line = ravelto::takes::takeTruthLine(
            this, reading.takeCase, facts.description, reading.formatToken != nullptr ? reading.formatToken : "");
        raveltoLog(line.c_str());
    }
    return reading.takeCase;
}

bool Instance::streamsStemFlag() const {
    return onMasterBus_.load() ? masterRecord() : effectiveRole() == model::Role::Send;
}

// Everything the instance says to the companion leaves through its outbox.
void Instance::sendBridgeJson(const ravelto::bridgejson::Message& message) { outbox_.sendBridgeJson(message); }

void Instance::sendPluginJson(const std::string& type, const ravelto::bridgejson::Message& payload) {
    outbox_.sendPluginJson(type, payload);
}

void Instance::SessionOutbox::sendBridgeJson(const ravelto::bridgejson::Message& message) {
    p_.session_.sendBridgeJson(message);
}

void Instance::SessionOutbox::sendPluginJson(const std::string& type, const ravelto::bridgejson::Message& payload) {
    p_.session_.sendPluginJson(type, payload);
}

bool Instance::SessionOutbox::connected() { return p_.socket_.isConnected(); }

bool Instance::SessionOutbox::cloudLinkOpen() { return p_.session_.cloudLinkOpen(); }

std::string Instance::connectWithInput(const std::string& text) {
    const std::string code = parseSessionInput(text);
    setSessionCode(code);
    // Clears the companion link and has the cloud link re-opened for the code.
    session_.sessionShared(session_.serverHost(), session_.serverPort());
    return code;
}

bool Instance::deriveSessionFolder(const std::string& code) {
    // Recorded only once it exists: a folder that is not there would hide
    // every file the companion delivers, and a previous session's folder
    // must not stay behind for a new code.
    (void)identity_.setSessionFolder({});
    const auto plan = ravelto::bridge::sessionFolderFor(ravelto::bridge::companionFolder(), code);
    if (!plan.ok) {
        // The code comes from outside: never let it name a folder outside
        // the sessions folder. Keep the code, skip the folder.
        raveltoLogf<256>("setSessionCode: no session folder for this code (%s)", plan.reason);
        return false;
    }
    std::string error;
    if (!ravelto::bridge::createSessionFolders(plan, error)) {
        raveltoLogf<320>("setSessionCode: session folder '%s' could not be created (%s) — not used",
                         plan.folder.c_str(), error.c_str());
        return false;
    }
    if (!identity_.setSessionFolder(plan.folder)) {
        raveltoLogf<160>("setSessionCode: session folder path too long (%zu bytes) — not used", plan.folder.size());
        return false;
    }
    return true;
}

void Instance::setSessionCode(const std::string& code) {
    identity_.setSessionCode(code);
    if (!code.empty() && deriveSessionFolder(code))
        raveltoLogf<256>("setSessionCode: derived sessionFolder='%s'", getSessionFolder().c_str());
    auto& global = registry::instanceRegistry();
    std::lock_guard lock(global.mutex);
    global.sessionCode = code;
    if (code.empty())
        return;
    const SharedSession shared{code, getSessionFolder(), session_.serverHost(), session_.serverPort()};
    for (const auto& [key, other] : global.members)
        if (key != registryKey_)
            other->joinSharedSession(shared);
}

void Instance::joinSharedSession(const SharedSession& shared) {
    identity_.setSessionCode(shared.code);
    (void)identity_.setSessionFolder(shared.folder);
    session_.sessionShared(shared.host, shared.port);
}

// What the bridge session asks of its instance.

ravelto::bridge::BridgeSessionHost::HelloFacts Instance::SessionHost::helloFacts() {
    const HostFacts& facts = p_.hostFacts();
    HelloFacts hello;
    hello.roleRestored = p_.roleRestored_;
    hello.receiveHidden = p_.hiddenReceiveRestored_;
    hello.trackName = p_.getTrackName();
    hello.stemName = p_.resolvedStemName();
    hello.format = ravelto::takes::pluginFormatToken(facts.wrapper);
    hello.host = ravelto::takes::helloHostName(facts.description, facts.path);
    hello.hostKey = ravelto::takes::resolveHostKey(facts.description, facts.path);
    hello.streamsStem = p_.streamsStemFlag();
    hello.subscribedSource = p_.settings_.subscribedSource();
    return hello;
}

model::Role Instance::SessionHost::effectiveRole() { return p_.effectiveRole(); }

model::TakeCase Instance::SessionHost::currentTakeCase() { return p_.currentTakeCase(); }

bool Instance::SessionHost::stateRestored() { return p_.stateRestored_; }

ravelto::bridge::BridgeSessionHost::AudioActivity Instance::SessionHost::audioActivity() {
    return {p_.host_.bypassed(), p_.audioCallbackCount_.load(), p_.bypassedCallbackCount_.load()};
}

ravelto::bridge::BridgeSessionHost::Format Instance::SessionHost::format() {
    const PreparedFormat prepared = p_.preparedFormat();
    return {prepared.sampleRate, prepared.blockSize, p_.host_.totalInputChannels(), p_.receiveSlot_};
}

std::string Instance::SessionHost::instanceUid() { return p_.identity_.uid(); }

std::string Instance::SessionHost::sessionCode() { return p_.getSessionCode(); }

void Instance::SessionHost::applySessionCode(const std::string& code) { p_.setSessionCode(code); }

ravelto::bridge::BridgeSessionHost::CompanionCode Instance::SessionHost::readCompanionSessionCode() {
    const auto reading = ravelto::bridge::readSessionCode(ravelto::bridge::companionFolder());
    using Status = ravelto::bridge::SessionCodeReading::Status;
    switch (reading.status) {
        case Status::Absent:
            return {CompanionCode::State::Absent, {}};
        case Status::NotText:
            return {CompanionCode::State::NotText, {}};
        case Status::Unreadable:
            return {CompanionCode::State::Present, {}};
        case Status::Ok:
            break;
    }
    return {CompanionCode::State::Present, reading.code};
}

bool Instance::SessionHost::recordingAnywhere() { return takes::sharedTakeState().recording.load(); }

bool Instance::SessionHost::ownTakeOpen() { return p_.takeWatch_.ownTakeOpen(); }

bool Instance::SessionHost::takeTruthSaid() { return takes::sharedTakeState().takeTruthSaid.load(); }

std::uint32_t Instance::SessionHost::lastStemSequence() { return p_.stemStreamer_.lastSequence(); }

void Instance::SessionHost::bridgeDialled() {
    p_.crumbsPass_.fullPending = true;
    p_.crumbsPass_.capable = false;
}

}  // namespace ravelto::instance
