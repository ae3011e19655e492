// The instance's side of its takes: how the take edges reach the companion
// (TakeHost) and what the tick tells the take watch each pass. The take
// objects themselves (detector, punch witness, edges) live in the take watch.

#include <string_view>

#include "diagnostics/DebugLog.h"
#include "instance/Instance.h"
#include "takes/HostKey.h"

namespace ravelto::instance {

// The outbox drops messages while its channel is down, so a caller that must not lose one asks
// about the connection first.
void Instance::TakeHost::sendBridgeJson(const ravelto::takes::EdgeJson& message) { p_.outbox_.sendBridgeJson(message); }

void Instance::TakeHost::sendPluginJson(const std::string& type, const ravelto::takes::EdgeJson& payload) {
    p_.outbox_.sendPluginJson(type, payload);
}

bool Instance::TakeHost::bridgeConnected() { return p_.outbox_.connected(); }

// Answered by the session, while bridgeConnected() asks the socket: one being up says nothing
// about the other.
bool Instance::TakeHost::cloudLinkOpen() { return p_.outbox_.cloudLinkOpen(); }

std::string Instance::TakeHost::sessionCode() { return p_.getSessionCode(); }

std::int64_t Instance::TakeHost::wallClockMs() { return p_.host_.wallClockMs(); }

// The limit is exclusive, so the result is 0 to 35.
int Instance::TakeHost::randomDigit36() { return p_.host_.randomBelow(36); }

// Passes the sample rate and block size as they are, with the prepared flag beside them; unlike
// takeTickFacts(), it puts no defaults in their place.
ravelto::takes::EdgeFacts Instance::TakeHost::edgeFacts() {
    ravelto::takes::EdgeFacts facts;
    const PreparedFormat prepared = p_.preparedFormat();
    facts.sampleRate = prepared.sampleRate;
    facts.blockSize = prepared.blockSize;
    facts.prepared = prepared.prepared;
    facts.dropStem = p_.socket_.dropStem();
    const auto& jumps = p_.stemStreamer_.jumps();
    // Four separate atomic loads, not one snapshot: a jump counted in between may show in a later
    // figure and not in an earlier one.
    facts.tsJumps = jumps.total.load();
    facts.tsBack = jumps.back.load();
    facts.tsSkip = jumps.oneBlock.load();
    facts.tsFwd = jumps.other.load();
    return facts;
}

void Instance::TakeHost::sendTrackName() { p_.session_.sendTrackName(); }

TakeWatch::TickFacts Instance::takeTickFacts() {
    TakeWatch::TickFacts facts;
    facts.detector.role = effectiveRole();
    facts.detector.cloudLinkOpen = session_.cloudLinkOpen();
    facts.detector.onMasterBus = onMasterBus_.load();
    facts.detector.lastBlockSamples = lastBlockSamples_.load();
    facts.detector.receivePlayhead = receivePlayer_.lastPosition();
    // Relaxed is enough for a bare count, as no other data is read on the strength of it.
    facts.detector.bridgeResyncCount = receiveCounters_->resyncBytes.load(std::memory_order_relaxed);
    facts.detector.takeCaseName = ravelto::model::takeCaseName(currentTakeCase());
    facts.audioCallbackCount = audioCallbackCount_.load();
    facts.nowNs = ravelto::diagnostics::crumbSteadyNowNs();
    const PreparedFormat prepared = preparedFormat();
    // Before the host has prepared the instance, the watch gets 48000 Hz and 1024 samples, about
    // 21.3 ms a block, so its figures are never unset.
    facts.sampleRate = prepared.prepared ? prepared.sampleRate : 48000.0;
    facts.blockSize = prepared.prepared ? prepared.blockSize : 1024;
    // The view compares characters and is used up within this expression, so it never outlives the
    // key it looks at.
    facts.isLogic =
        std::string_view(ravelto::takes::resolveHostKey(hostFacts().description, hostFacts().path)) == "logic";
    // Borrowed from the instance, so these facts must not be kept beyond its life.
    facts.crumbs = &crumbs_;
    return facts;
}

}  // namespace ravelto::instance
