// The instance's 33 ms main loop on the message thread: everything the audio
// thread only published is printed, sent or acted on here, in a fixed order.

#include "DebugLog.h"
#include "HostKey.h"
#include "PluginProcessor.h"

namespace {

// Sends crumbs reports over the bridge as control frames.
struct CrumbLink {
    ravelto::SocketClient& socket;
    bool isConnected() const { return socket.isConnected(); }
    bool sendControl(const void* data, std::size_t length) { return socket.sendControl(data, length); }
};

}  // namespace

void RaveltoProcessor::timerCallback() {
    tickFrameRateReport();     // 1
    // 2-4 and 7: the playhead, stop-edge and trace lines of the witnesses.
    tickStudioOneCheck();      // 5
    tickStemIdFallback();      // 6
    // 8: first-roll anchor capture comes with the take edges.
    bridgeMaintenanceStep();   // 9-11
    // 12-17: record detection and take edges come with the record detector.

    // 18: crumbs statistics, log and reports.
    CrumbLink link{socket};
    ravelto::CrumbsPassInputs inputs;
    inputs.connected = socket.isConnected();
    inputs.helloDirty = helloDirty;
    inputs.dropStem = socket.dropStem();
    inputs.dropSend = socket.dropSend();
    inputs.receiveMixSkipped = receiveMixSkipped.load();
    inputs.nowNs = ravelto::crumbSteadyNowNs();
    inputs.instanceUid = instanceUid;
    crumbsPass.tick(crumbs, inputs, link);
}

void RaveltoProcessor::tickFrameRateReport() {
    // The audio path publishes the code only while the cloud link is open.
    const std::int32_t code = pendingFrameRateCode.exchange(-1);
    if (code < 0 || !cloudLinkOpen) return;
    sendPluginJson("plugin-frt", {{"code", code}});
    raveltoLogf<64>("FRT: code=%u", unsigned(code));
}

void RaveltoProcessor::tickStudioOneCheck() {
    if (hostIsStudioOne != -1) return;
    juce::PluginHostType host;
    const std::string key = ravelto::resolveHostKey(juce::String(host.getHostDescription()).toStdString(),
                                                    juce::PluginHostType::getHostPath().toStdString());
    hostIsStudioOne = key == "studioone" ? 1 : 0;
}

void RaveltoProcessor::tickStemIdFallback() {
    const std::int32_t stamp = firstPrepareMs.load();
    const std::uint32_t elapsed = stamp == 0 ? 0u : juce::Time::getMillisecondCounter() - std::uint32_t(stamp);
    const std::uint8_t idLength = stemIdLength.load();
    if (hostIsStudioOne == 1 && stemIdSkippedBlocks.load() != 0 && !stemIdWaitLogged && idLength == 0) {
        stemIdWaitLogged = true;
        raveltoLogf<240>("STEM-ID[%p]: waiting for a host track name (expected in Studio Pro, which gives none) — "
                         "stem blocks held back until the id is minted, %u ms after prepare",
                         static_cast<void*>(this), elapsed);
    }
    if (stamp != 0 && elapsed >= 3000 && stemIdState == 0 && hostIsStudioOne == 1 && !hostTrackNameSeen) {
        stemIdState = 2;
        initStemIdOnce();
        raveltoLogf<360>("STEM-ID[%p]: minted without a host track name after %u ms (host gave none) id=%.*s "
                         "skippedBlocks=%llu master-unknown: host gives no name",
                         static_cast<void*>(this), elapsed, int(stemIdLength.load()), stemId,
                         static_cast<unsigned long long>(stemIdSkippedBlocks.load()));
    }
}
