// The instance's side of its bridge session: what the session asks of it
// (SessionHost), the session code it shares with the other instances of the
// process, and the thin forwards the editor and the tick use. The session
// itself (dial, hello, heartbeat, cloud link) is ravelto::BridgeSession.

#include "bridge/session/SessionFolder.h"
#include "diagnostics/DebugLog.h"
#include "processor/PluginProcessor.h"
#include "processor/SessionCodeFile.h"
#include "takes/HostKey.h"
#include "takes/HostText.h"
#include "takes/PluginFormat.h"

namespace ravelto::processor {

const RaveltoProcessor::HostFactsText& RaveltoProcessor::hostFacts() {
    if (!hostFactsCache) {
        juce::PluginHostType host;
        hostFactsCache = HostFactsText{
            juce::String(host.getHostDescription()).toStdString(), juce::PluginHostType::getHostPath().toStdString(),
            juce::String(juce::AudioProcessor::getWrapperTypeDescription(wrapperType)).toStdString()};
    }
    return *hostFactsCache;
}

std::int32_t RaveltoProcessor::currentTakeCase() {
    const HostFactsText& facts = hostFacts();
    const ravelto::takes::HostFacts host{facts.description, facts.path, facts.wrapper};
    const auto reading = takeCaseTracker.current(juce::Time::getMillisecondCounter(), host, session.liveScriptState());
    if (reading.decidedNow) {
        const std::string line = ravelto::takes::takeTruthLine(
            this, reading.takeCase, facts.description, reading.formatToken != nullptr ? reading.formatToken : "");
        raveltoLog(line.c_str());
    }
    return reading.takeCase;
}

bool RaveltoProcessor::streamsStemFlag() const {
    return onMasterBus.load() ? masterRecord.load() : effectiveRole() == ravelto::processor::Role::Send;
}

void RaveltoProcessor::sendBridgeJson(const ravelto::bridgejson::Message& message) { session.sendBridgeJson(message); }

void RaveltoProcessor::sendPluginJson(const std::string& type, const ravelto::bridgejson::Message& payload) {
    session.sendPluginJson(type, payload);
}

void RaveltoProcessor::sendHello() { session.sendCloudHello(); }

void RaveltoProcessor::sendTrackName() { session.sendTrackName(); }

std::string RaveltoProcessor::parseSessionInput(const std::string& text) { return session.parseSessionInput(text); }

bool RaveltoProcessor::deriveSessionFolder(const std::string& code) {
    // Recorded only once it exists: a folder that is not there would hide
    // every file the companion delivers, and a previous session's folder
    // must not stay behind for a new code.
    (void)identity.setSessionFolder({});
    const auto plan = ravelto::bridge::sessionFolderFor(ravelto::processor::companionFolder(), code);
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
    if (!identity.setSessionFolder(plan.folder)) {
        raveltoLogf<160>("setSessionCode: session folder path too long (%zu bytes) — not used", plan.folder.size());
        return false;
    }
    return true;
}

void RaveltoProcessor::setSessionCode(const std::string& code) {
    JUCE_ASSERT_MESSAGE_THREAD
    identity.setSessionCode(code);
    if (!code.empty() && deriveSessionFolder(code))
        raveltoLogf<256>("setSessionCode: derived sessionFolder='%s'", getSessionFolder().c_str());
    auto& global = getGlobalPluginState();
    std::lock_guard lock(global.mutex);
    global.sessionCode = code;
    if (code.empty())
        return;
    const SharedSession shared{code, getSessionFolder(), session.serverHost(), session.serverPort()};
    for (RaveltoProcessor* other : global.instances)
        if (other != this)
            other->joinSharedSession(shared);
}

void RaveltoProcessor::joinSharedSession(const SharedSession& shared) {
    JUCE_ASSERT_MESSAGE_THREAD
    identity.setSessionCode(shared.code);
    (void)identity.setSessionFolder(shared.folder);
    session.sessionShared(shared.host, shared.port);
}

// What the bridge session asks of its instance.

ravelto::bridge::BridgeSessionHost::HelloFacts RaveltoProcessor::SessionHost::helloFacts() {
    const HostFactsText& facts = p.hostFacts();
    HelloFacts hello;
    hello.roleRestored = p.roleRestored;
    hello.receiveHidden = p.hiddenReceiveRestored;
    hello.trackName = p.getTrackName();
    hello.stemName = p.resolvedStemName();
    hello.format = ravelto::takes::pluginFormatToken(facts.wrapper);
    hello.host = ravelto::takes::helloHostName(facts.description, facts.path);
    hello.hostKey = ravelto::takes::resolveHostKey(facts.description, facts.path);
    hello.streamsStem = p.streamsStemFlag();
    hello.subscribedSource = p.subscribedSourceUid;
    return hello;
}

std::int32_t RaveltoProcessor::SessionHost::effectiveRole() { return std::int32_t(p.effectiveRole()); }

std::int32_t RaveltoProcessor::SessionHost::currentTakeCase() { return p.currentTakeCase(); }

bool RaveltoProcessor::SessionHost::stateRestored() { return p.stateRestored; }

ravelto::bridge::BridgeSessionHost::AudioActivity RaveltoProcessor::SessionHost::audioActivity() {
    return {p.bypass != nullptr && p.bypass->get(), p.audioCallbackCount.load(), p.bypassedCallbackCount.load()};
}

ravelto::bridge::BridgeSessionHost::Format RaveltoProcessor::SessionHost::format() {
    return {p.sampleRate, p.blockSize, p.getTotalNumInputChannels(), p.receiveSlot};
}

std::string RaveltoProcessor::SessionHost::instanceUid() { return p.identity.uid(); }

std::string RaveltoProcessor::SessionHost::sessionCode() { return p.getSessionCode(); }

void RaveltoProcessor::SessionHost::applySessionCode(const std::string& code) { p.setSessionCode(code); }

ravelto::bridge::BridgeSessionHost::CompanionCode RaveltoProcessor::SessionHost::readCompanionSessionCode() {
    const auto reading = ravelto::processor::readSessionCode(ravelto::processor::companionFolder());
    using Status = ravelto::processor::SessionCodeReading::Status;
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

bool RaveltoProcessor::SessionHost::recordingAnywhere() { return getGlobalPluginState().recording.load(); }

bool RaveltoProcessor::SessionHost::ownTakeOpen() { return p.takeWatch.ownTakeOpen(); }

bool RaveltoProcessor::SessionHost::takeTruthSaid() { return getGlobalPluginState().takeTruthSaid.load(); }

std::uint32_t RaveltoProcessor::SessionHost::lastStemSequence() { return p.stemStreamer.lastSequence(); }

void RaveltoProcessor::SessionHost::bridgeDialled() {
    p.crumbsPass.fullPending = true;
    p.crumbsPass.capable = false;
}

}  // namespace ravelto::processor
