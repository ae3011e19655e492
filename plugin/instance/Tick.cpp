// The instance's 33 ms main loop on the message thread: everything the audio
// thread only published is printed, sent or acted on here, in a fixed order.

#include "diagnostics/DebugLog.h"
#include "instance/CrumbLink.h"
#include "instance/Instance.h"
#include "takes/HostKey.h"

namespace ravelto::instance {

void Instance::tick() {
    gate_->runWhileOpen([this] { tickSteps(); });
}

// The steps are numbered as docs/architecture.md lists them.
void Instance::tickSteps() {
    tickFrameRateReport();                          // 1
    takeWatch_.tickPlayheadLines(effectiveRole());  // 2
    tickStudioOneCheck();                           // 3
    tickStemIdFallback();                           // 4
    takeWatch_.tickTraceWindow();                   // 5
    const TakeWatch::TickFacts takeFacts = takeTickFacts();
    takeWatch_.tickFirstRollCapture(takeFacts);  // 6
    const std::uint32_t linkOpenings = session_.cloudLinkOpenings();
    session_.maintain();     // 7
    tickReceiveTestimony();  // 8
    if (session_.cloudLinkOpenings() != linkOpenings)
        takeWatch_.tickCloudLinkOpened(effectiveRole());  // 9: the last edges again
    takeWatch_.tickRecord(takeFacts);                     // 10

    // 11: while the bridge is down the audio piles up in the stem lane, with
    // no reactor to fault its pages in ahead of it.
    socket_.faultInStemLaneWhileDown();

    // 12: crumbs statistics, log and reports.
    CrumbLink link{socket_};
    ravelto::diagnostics::CrumbsPassInputs inputs;
    inputs.connected = socket_.isConnected();
    inputs.helloDirty = session_.isHelloDirty();
    inputs.dropStem = socket_.dropStem();
    inputs.dropSend = socket_.dropSend();
    inputs.receiveMixSkipped = receivePlayer_.mixSkipped();
    inputs.bridgeResyncCount = receiveCounters_->resyncBytes.load(std::memory_order_relaxed);
    inputs.badFrameCount = receiveCounters_->badFrames.load(std::memory_order_relaxed);
    inputs.monitorOverflowCount = receiveCounters_->monitorOverflow.load(std::memory_order_relaxed);
    inputs.nowNs = ravelto::diagnostics::crumbSteadyNowNs();
    inputs.instanceUid = identity_.uid();
    crumbsPass_.tick(crumbs_, inputs, link);
}

void Instance::tickFrameRateReport() {
    // The audio path publishes the code only while the cloud link is open.
    const std::int32_t code = takeWatch_.takePendingFrameRateCode();
    if (code < 0 || !session_.cloudLinkOpen())
        return;
    sendPluginJson("plugin-frt", {{"code", code}});
    raveltoLogf<64>("FRT: code=%u", unsigned(code));
}

void Instance::tickStudioOneCheck() {
    if (hostIsStudioOne_.has_value())
        return;
    const std::string key = ravelto::takes::resolveHostKey(hostFacts().description, hostFacts().path);
    hostIsStudioOne_ = key == "studioone";
}

void Instance::tickStemIdFallback() {
    const std::int32_t stamp = firstPrepareMs_.load();
    const std::uint32_t elapsed = stamp == 0 ? 0u : host_.millisecondCounter() - std::uint32_t(stamp);
    using Origin = ravelto::identity::InstanceIdentity::StemIdOrigin;
    if (hostIsStudioOne_.value_or(false) && stemStreamer_.heldBackBlocks() != 0 && !stemIdWaitLogged_ &&
        identity_.stemId().empty()) {
        stemIdWaitLogged_ = true;
        raveltoLogf<240>(
            "STEM-ID[%p]: waiting for a host track name (expected in Studio Pro, which gives none) — "
            "stem blocks held back until the id is minted, %u ms after prepare",
            static_cast<void*>(this), elapsed);
    }
    if (stamp != 0 && elapsed >= 3000 && identity_.stemIdOrigin() == Origin::NotYet &&
        hostIsStudioOne_.value_or(false) && !identity_.hostHasNamedTrack()) {
        mintStemId(Origin::Fallback);
        raveltoLogf<360>(
            "STEM-ID[%p]: minted without a host track name after %u ms (host gave none) id=%.*s "
            "skippedBlocks=%llu master-unknown: host gives no name",
            static_cast<void*>(this), elapsed, int(identity_.stemId().size()), identity_.stemId().data(),
            static_cast<unsigned long long>(stemStreamer_.heldBackBlocks()));
    }
}

}  // namespace ravelto::instance
