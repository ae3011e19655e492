// The instance's side of its takes: how the take edges reach the companion
// (TakeHost) and what the tick tells the take watch each pass. The take
// objects themselves (detector, punch witness, edges) live in the take watch.

#include <string_view>

#include "diagnostics/DebugLog.h"
#include "processor/PluginProcessor.h"
#include "takes/HostKey.h"
#include "takes/TakeCase.h"

namespace ravelto::processor {

void RaveltoProcessor::TakeHost::sendBridgeJson(const ravelto::takes::EdgeJson& message) {
    p.session.sendBridgeJson(message);
}

void RaveltoProcessor::TakeHost::sendPluginJson(const std::string& type, const ravelto::takes::EdgeJson& payload) {
    p.session.sendPluginJson(type, payload);
}

bool RaveltoProcessor::TakeHost::bridgeConnected() { return p.socket.isConnected(); }

bool RaveltoProcessor::TakeHost::cloudLinkOpen() { return p.session.cloudLinkOpen(); }

std::string RaveltoProcessor::TakeHost::sessionCode() { return p.getSessionCode(); }

std::int64_t RaveltoProcessor::TakeHost::wallClockMs() { return juce::Time::currentTimeMillis(); }

int RaveltoProcessor::TakeHost::randomDigit36() { return juce::Random::getSystemRandom().nextInt(36); }

ravelto::takes::EdgeFacts RaveltoProcessor::TakeHost::edgeFacts() {
    ravelto::takes::EdgeFacts facts;
    facts.sampleRate = p.sampleRate;
    facts.blockSize = p.blockSize;
    facts.prepared = p.prepared;
    facts.dropStem = p.socket.dropStem();
    const auto& jumps = p.stemStreamer.jumps();
    facts.tsJumps = jumps.total.load();
    facts.tsBack = jumps.back.load();
    facts.tsSkip = jumps.oneBlock.load();
    facts.tsFwd = jumps.other.load();
    return facts;
}

void RaveltoProcessor::TakeHost::sendTrackName() { p.session.sendTrackName(); }

ravelto::TakeWatch::TickFacts RaveltoProcessor::takeTickFacts() {
    ravelto::TakeWatch::TickFacts facts;
    facts.detector.roleLabel = roleLabel();
    facts.detector.cloudLinkOpen = session.cloudLinkOpen();
    facts.detector.onMasterBus = onMasterBus.load();
    facts.detector.lastBlockSamples = lastBlockSamples.load();
    facts.detector.receivePlayhead = receivePlayer.lastPosition();
    facts.detector.bridgeResyncCount = receiveCounters->resyncBytes.load(std::memory_order_relaxed);
    facts.detector.takeCaseName = ravelto::takes::takeCaseName(currentTakeCase());
    facts.audioCallbackCount = audioCallbackCount.load();
    facts.nowNs = ravelto::diagnostics::crumbSteadyNowNs();
    facts.sampleRate = prepared ? sampleRate : 48000.0;
    facts.blockSize = prepared ? blockSize : 1024;
    facts.isLogic =
        std::string_view(ravelto::takes::resolveHostKey(hostFacts().description, hostFacts().path)) == "logic";
    facts.crumbs = &crumbs;
    return facts;
}

}  // namespace ravelto::processor
