// The instance's 33 ms main loop on the message thread: everything the audio
// thread only published is printed, sent or acted on here, in a fixed order.

#include "diagnostics/DebugLog.h"
#include "processor/PluginProcessor.h"
#include "takes/HostKey.h"

namespace ravelto::processor {

namespace {

// Sends crumbs reports over the bridge as control frames.
struct CrumbLink {
    // Holds a reference, so a link must not outlive its socket; the tick builds one on its stack
    // for a single pass.
    ravelto::bridge::SocketClient& socket;
    bool isConnected() const { return socket.isConnected(); }
    bool sendControl(const void* data, std::size_t length) { return socket.sendControl(data, length); }
};

}  // namespace

// One lock covers the whole tick. The host check runs before the stem id fallback, which reads its
// answer. The take facts are gathered once, before session.maintain, so steps 8 and 12-17 work
// from the same values even if the session changes in between.
void RaveltoProcessor::timerCallback() {
    JUCE_ASSERT_MESSAGE_THREAD
    const std::lock_guard running(tickRunning);
    tickFrameRateReport();                     // 1
    takeWatch.tickPlayheadLines(roleLabel());  // 2-4
    tickStudioOneCheck();                      // 5
    tickStemIdFallback();                      // 6
    takeWatch.tickTraceWindow();               // 7
    const ravelto::TakeWatch::TickFacts takeFacts = takeTickFacts();
    takeWatch.tickFirstRollCapture(takeFacts);  // 8
    const std::uint32_t linkOpenings = session.cloudLinkOpenings();
    session.maintain();      // 9-11
    tickReceiveTestimony();  // 10: receive playback testimony
    // The count read before session.maintain is compared with the count after it, so a link
    // opening during steps 9-10 is noticed in this same tick. A link that simply stayed open gives
    // equal counts and no repeat.
    if (session.cloudLinkOpenings() != linkOpenings)
        takeWatch.tickCloudLinkOpened(roleLabel());  // 11: the last edges again
    takeWatch.tickRecord(takeFacts);                 // 12-17

    // 18: crumbs statistics, log and reports.
    CrumbLink link{socket};
    ravelto::diagnostics::CrumbsPassInputs inputs;
    inputs.connected = socket.isConnected();
    inputs.helloDirty = session.isHelloDirty();
    inputs.dropStem = socket.dropStem();
    inputs.dropSend = socket.dropSend();
    inputs.receiveMixSkipped = receivePlayer.mixSkipped();
    // Relaxed loads are enough because each counter is reported on its own; the three need not
    // come from one moment.
    inputs.bridgeResyncCount = receiveCounters->resyncBytes.load(std::memory_order_relaxed);
    inputs.badFrameCount = receiveCounters->badFrames.load(std::memory_order_relaxed);
    inputs.monitorOverflowCount = receiveCounters->monitorOverflow.load(std::memory_order_relaxed);
    inputs.nowNs = ravelto::diagnostics::crumbSteadyNowNs();
    inputs.instanceUid = identity.uid();
    crumbsPass.tick(crumbs, inputs, link);
}

void RaveltoProcessor::tickFrameRateReport() {
    // The audio path publishes the code only while the cloud link is open.
    const std::int32_t code = takeWatch.takePendingFrameRateCode();
    // A negative code means there is nothing to report. With the link closed a code is neither
    // sent nor logged.
    if (code < 0 || !session.cloudLinkOpen())
        return;
    sendPluginJson("plugin-frt", {{"code", code}});
    raveltoLogf<64>("FRT: code=%u", unsigned(code));
}

void RaveltoProcessor::tickStudioOneCheck() {
    // The optional keeps the first answer, false included, so the host key is resolved once per
    // instance.
    if (hostIsStudioOne.has_value())
        return;
    const std::string key = ravelto::takes::resolveHostKey(hostFacts().description, hostFacts().path);
    hostIsStudioOne = key == "studioone";
}

void RaveltoProcessor::tickStemIdFallback() {
    const std::int32_t stamp = firstPrepareMs.load();
    // Unsigned subtraction keeps the elapsed time right when the millisecond counter wraps: a
    // stamp of 4294967290 and a counter of 4 give 10 ms. A zero stamp means no prepare has been
    // noted, and elapsed stays 0.
    const std::uint32_t elapsed = stamp == 0 ? 0u : juce::Time::getMillisecondCounter() - std::uint32_t(stamp);
    using Origin = ravelto::identity::InstanceIdentity::StemIdOrigin;
    if (hostIsStudioOne.value_or(false) && stemStreamer.heldBackBlocks() != 0 && !stemIdWaitLogged &&
        identity.stemId().empty()) {
        stemIdWaitLogged = true;
        raveltoLogf<240>(
            "STEM-ID[%p]: waiting for a host track name (expected in Studio Pro, which gives none) — "
            "stem blocks held back until the id is minted, %u ms after prepare",
            static_cast<void*>(this), elapsed);
    }
    // An id is minted once and then stays, so the fallback waits 3000 ms after prepare for a host
    // name and applies to Studio One only.
    if (stamp != 0 && elapsed >= 3000 && identity.stemIdOrigin() == Origin::NotYet && hostIsStudioOne.value_or(false) &&
        !identity.hostHasNamedTrack()) {
        // Minting comes before the log line, which prints the new id.
        mintStemId(Origin::Fallback);
        raveltoLogf<360>(
            "STEM-ID[%p]: minted without a host track name after %u ms (host gave none) id=%.*s "
            "skippedBlocks=%llu master-unknown: host gives no name",
            static_cast<void*>(this), elapsed, int(identity.stemId().size()), identity.stemId().data(),
            static_cast<unsigned long long>(stemStreamer.heldBackBlocks()));
    }
}

const char* RaveltoProcessor::roleLabel() const {
    const auto role = effectiveRole();
    return role == ravelto::processor::Role::Receive   ? "RCV"
           : role == ravelto::processor::Role::Session ? "SES"
                                                       : "SND";
}

}  // namespace ravelto::processor
