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

// Filled on the first call and reused after that, so the host is asked once per instance. The
// returned reference points into this cache and lives no longer than the processor.
const RaveltoProcessor::HostFactsText& RaveltoProcessor::hostFacts() {
    if (!hostFactsCache_) {
        juce::PluginHostType host;
        hostFactsCache_ = HostFactsText{
            juce::String(host.getHostDescription()).toStdString(), juce::PluginHostType::getHostPath().toStdString(),
            juce::String(juce::AudioProcessor::getWrapperTypeDescription(wrapperType)).toStdString()};
    }
    return *hostFactsCache_;
}

// Feeds the tracker the current time, the cached host texts and the session's live script state,
// and returns its verdict. The hello and the tick both come through here, so whichever asks at the
// deciding moment writes the log line.
ravelto::model::TakeCase RaveltoProcessor::currentTakeCase() {
    const HostFactsText& facts = hostFacts();
    const ravelto::takes::HostFacts host{facts.description, facts.path, facts.wrapper};
    const auto reading =
        takeCaseTracker_.current(juce::Time::getMillisecondCounter(), host, session_.liveScriptState());
    // Logs only on the reading that settles the case; the tick asks again and again and would
    // otherwise repeat the line.
    if (reading.decidedNow) {
        const std::string line = ravelto::takes::takeTruthLine(
            this, reading.takeCase, facts.description, reading.formatToken != nullptr ? reading.formatToken : "");
        raveltoLog(line.c_str());
    }
    return reading.takeCase;
}

// On the master bus the role is not consulted: with masterRecord_ false the answer is false even
// if the role is Send. Elsewhere masterRecord_ is ignored and only Send streams.
bool RaveltoProcessor::streamsStemFlag() const {
    return onMasterBus_.load() ? masterRecord_.load() : effectiveRole() == ravelto::model::Role::Send;
}

void RaveltoProcessor::sendBridgeJson(const ravelto::bridgejson::Message& message) { session_.sendBridgeJson(message); }

void RaveltoProcessor::sendPluginJson(const std::string& type, const ravelto::bridgejson::Message& payload) {
    session_.sendPluginJson(type, payload);
}

void RaveltoProcessor::sendHello() { session_.sendCloudHello(); }

void RaveltoProcessor::sendTrackName() { session_.sendTrackName(); }

std::string RaveltoProcessor::parseSessionInput(const std::string& text) { return session_.parseSessionInput(text); }

bool RaveltoProcessor::deriveSessionFolder(const std::string& code) {
    // Recorded only once it exists: a folder that is not there would hide
    // every file the companion delivers, and a previous session's folder
    // must not stay behind for a new code.
    (void)identity_.setSessionFolder({});
    const auto plan = ravelto::bridge::sessionFolderFor(ravelto::processor::companionFolder(), code);
    if (!plan.ok) {
        // The code comes from outside: never let it name a folder outside
        // the sessions folder. Keep the code, skip the folder.
        raveltoLogf<256>("setSessionCode: no session folder for this code (%s)", plan.reason);
        // The folder was cleared above, so this return and the next leave the instance with a code
        // but no folder, not with the folder of an earlier session.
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

// The order matters: the own code and folder are settled first, with the disk work outside the
// registry lock, and only then is the result shared. A folder that could not be made does not stop
// the code from being shared.
void RaveltoProcessor::setSessionCode(const std::string& code) {
    JUCE_ASSERT_MESSAGE_THREAD
    identity_.setSessionCode(code);
    if (!code.empty() && deriveSessionFolder(code))
        raveltoLogf<256>("setSessionCode: derived sessionFolder='%s'", getSessionFolder().c_str());
    auto& global = getGlobalPluginState();
    // Held through the loop below, which keeps the pointers in the set valid: a destructor takes
    // this same mutex to remove its instance before its members go.
    std::lock_guard lock(global.mutex);
    global.sessionCode = code;
    // An empty code is stored for instances created later, but the live ones are not told and keep
    // the code they have.
    if (code.empty())
        return;
    // Taken after the folder was derived, so the others receive the finished path and need not
    // create it again. If deriving failed, the code still goes out with whatever folder this
    // instance reports.
    const SharedSession shared{code, getSessionFolder(), session_.serverHost(), session_.serverPort()};
    for (RaveltoProcessor* other : global.instances)
        if (other != this)
            other->joinSharedSession(shared);
}

// Runs with the registry mutex held by setSessionCode. It sets the identity directly, because
// going through setSessionCode would lock the same non-recursive mutex again and start another
// round of sharing.
void RaveltoProcessor::joinSharedSession(const SharedSession& shared) {
    JUCE_ASSERT_MESSAGE_THREAD
    identity_.setSessionCode(shared.code);
    (void)identity_.setSessionFolder(shared.folder);
    session_.sessionShared(shared.host, shared.port);
}

// What the bridge session asks of its instance.

ravelto::bridge::BridgeSessionHost::HelloFacts RaveltoProcessor::SessionHost::helloFacts() {
    // The format token comes from the wrapper text, while the host name and host key are worked
    // out from description and path together. The remaining facts are read from the processor at
    // the time of the call, so a later hello can differ.
    const HostFactsText& facts = p_.hostFacts();
    HelloFacts hello;
    hello.roleRestored = p_.roleRestored_;
    hello.receiveHidden = p_.hiddenReceiveRestored_;
    hello.trackName = p_.getTrackName();
    hello.stemName = p_.resolvedStemName();
    hello.format = ravelto::takes::pluginFormatToken(facts.wrapper);
    hello.host = ravelto::takes::helloHostName(facts.description, facts.path);
    hello.hostKey = ravelto::takes::resolveHostKey(facts.description, facts.path);
    hello.streamsStem = p_.streamsStemFlag();
    hello.subscribedSource = p_.subscribedSourceUid_;
    return hello;
}

ravelto::model::Role RaveltoProcessor::SessionHost::effectiveRole() { return p_.effectiveRole(); }

ravelto::model::TakeCase RaveltoProcessor::SessionHost::currentTakeCase() { return p_.currentTakeCase(); }

bool RaveltoProcessor::SessionHost::stateRestored() { return p_.stateRestored_; }

ravelto::bridge::BridgeSessionHost::AudioActivity RaveltoProcessor::SessionHost::audioActivity() {
    // A bypass parameter not yet made counts as not bypassed. The two counters are loaded one
    // after the other, so a block that ends in between may show in the second and not in the
    // first.
    return {p_.bypass_ != nullptr && p_.bypass_->get(), p_.audioCallbackCount_.load(),
            p_.bypassedCallbackCount_.load()};
}

ravelto::bridge::BridgeSessionHost::Format RaveltoProcessor::SessionHost::format() {
    // One copy supplies both rate and block size. The slot sent with them is -1 once the instance
    // has given up its slot for the master bus.
    const PreparedFormat prepared = p_.preparedFormat();
    return {prepared.sampleRate, prepared.blockSize, p_.getTotalNumInputChannels(), p_.receiveSlot_};
}

std::string RaveltoProcessor::SessionHost::instanceUid() { return p_.identity_.uid(); }

std::string RaveltoProcessor::SessionHost::sessionCode() { return p_.getSessionCode(); }

// A code that arrives through the session takes the full path: folder, registry and every other
// live instance, just like one set on this instance directly.
void RaveltoProcessor::SessionHost::applySessionCode(const std::string& code) { p_.setSessionCode(code); }

ravelto::bridge::BridgeSessionHost::CompanionCode RaveltoProcessor::SessionHost::readCompanionSessionCode() {
    const auto reading = ravelto::processor::readSessionCode(ravelto::processor::companionFolder());
    using Status = ravelto::processor::SessionCodeReading::Status;
    switch (reading.status) {
        case Status::Absent:
            return {CompanionCode::State::Absent, {}};
        case Status::NotText:
            return {CompanionCode::State::NotText, {}};
        case Status::Unreadable:
            // A file that cannot be read is reported as present with an empty code, so it is not
            // mistaken for an absent one. Callers must look at the state, since an empty code
            // alone does not tell these cases apart.
            return {CompanionCode::State::Present, {}};
        case Status::Ok:
            break;
    }
    return {CompanionCode::State::Present, reading.code};
}

// Covers the whole process: true while the shared flag is set, whichever instance owns the take.
// ownTakeOpen below asks only this instance's take watch.
bool RaveltoProcessor::SessionHost::recordingAnywhere() { return getGlobalPluginState().recording.load(); }

bool RaveltoProcessor::SessionHost::ownTakeOpen() { return p_.takeWatch_.ownTakeOpen(); }

bool RaveltoProcessor::SessionHost::takeTruthSaid() { return getGlobalPluginState().takeTruthSaid.load(); }

std::uint32_t RaveltoProcessor::SessionHost::lastStemSequence() { return p_.stemStreamer_.lastSequence(); }

void RaveltoProcessor::SessionHost::bridgeDialled() {
    // Each dial starts the crumbs pass over: a full pass is due again, and what was known as
    // capable on the earlier connection is forgotten.
    p_.crumbsPass_.fullPending = true;
    p_.crumbsPass_.capable = false;
}

}  // namespace ravelto::processor
