// The instance's side of its takes: how the take edges reach the companion
// (TakeHost) and what the tick tells the take watch each pass. The take
// objects themselves (detector, punch witness, edges) live in the take watch.

#include <string_view>

#include "diagnostics/DebugLog.h"
#include "model/TakeCase.h"
#include "processor/PluginProcessor.h"
#include "takes/HostKey.h"

namespace ravelto::processor {

void RaveltoProcessor::TakeHost::sendBridgeJson(const ravelto::takes::EdgeJson& message) {
    p_.session_.sendBridgeJson(message);
}

void RaveltoProcessor::TakeHost::sendPluginJson(const std::string& type, const ravelto::takes::EdgeJson& payload) {
    p_.session_.sendPluginJson(type, payload);
}

// Asks the socket itself, whereas the cloud link is a matter for the session; either can be up
// without the other.
bool RaveltoProcessor::TakeHost::bridgeConnected() { return p_.socket_.isConnected(); }

bool RaveltoProcessor::TakeHost::cloudLinkOpen() { return p_.session_.cloudLinkOpen(); }

std::string RaveltoProcessor::TakeHost::sessionCode() { return p_.getSessionCode(); }

std::int64_t RaveltoProcessor::TakeHost::wallClockMs() { return juce::Time::currentTimeMillis(); }

// The limit is exclusive, so the result runs from 0 to 35.
int RaveltoProcessor::TakeHost::randomDigit36() { return juce::Random::getSystemRandom().nextInt(36); }

ravelto::takes::EdgeFacts RaveltoProcessor::TakeHost::edgeFacts() {
    ravelto::takes::EdgeFacts facts;
    const PreparedFormat prepared = p_.preparedFormat();
    facts.sampleRate = prepared.sampleRate;
    facts.blockSize = prepared.blockSize;
    // Rate and block size go out as they stand, so the flag must be checked before they are used;
    // takeTickFacts substitutes defaults instead.
    facts.prepared = prepared.prepared;
    facts.dropStem = p_.socket_.dropStem();
    const auto& jumps = p_.stemStreamer_.jumps();
    // The total is loaded before the three kinds, so a jump counted meanwhile can appear in a kind
    // but not yet in the total.
    facts.tsJumps = jumps.total.load();
    facts.tsBack = jumps.back.load();
    facts.tsSkip = jumps.oneBlock.load();
    facts.tsFwd = jumps.other.load();
    return facts;
}

void RaveltoProcessor::TakeHost::sendTrackName() { p_.session_.sendTrackName(); }

ravelto::TakeWatch::TickFacts RaveltoProcessor::takeTickFacts() {
    ravelto::TakeWatch::TickFacts facts;
    facts.detector.role = effectiveRole();
    facts.detector.cloudLinkOpen = session_.cloudLinkOpen();
    facts.detector.onMasterBus = onMasterBus_.load();
    facts.detector.lastBlockSamples = lastBlockSamples_.load();
    facts.detector.receivePlayhead = receivePlayer_.lastPosition();
    // Relaxed is enough for a plain count: no other data is read on the strength of it.
    facts.detector.bridgeResyncCount = receiveCounters_->resyncBytes.load(std::memory_order_relaxed);
    // Not a plain read: this call may also settle the case and log it.
    facts.detector.takeCaseName = ravelto::model::takeCaseName(currentTakeCase());
    facts.audioCallbackCount = audioCallbackCount_.load();
    facts.nowNs = ravelto::diagnostics::crumbSteadyNowNs();
    const PreparedFormat prepared = preparedFormat();
    // Until the first prepare the watch gets 48000 Hz and 1024 samples, about 21.3 ms a block, so
    // its arithmetic has usable values.
    facts.sampleRate = prepared.prepared ? prepared.sampleRate : 48000.0;
    facts.blockSize = prepared.prepared ? prepared.blockSize : 1024;
    // The string_view makes == compare characters; between bare char pointers it would compare
    // addresses.
    facts.isLogic =
        std::string_view(ravelto::takes::resolveHostKey(hostFacts().description, hostFacts().path)) == "logic";
    // Borrowed, not copied: the facts must not outlive this processor.
    facts.crumbs = &crumbs_;
    return facts;
}

}  // namespace ravelto::processor
