// The instance's 33 ms main loop on the message thread: everything the audio
// thread only published is printed, sent or acted on here, in a fixed order.

#include "DebugLog.h"
#include "HostKey.h"
#include "PluginProcessor.h"
#include "TransportSnapshot.h"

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
    tickPlayheadLines();       // 2-4
    tickStudioOneCheck();      // 5
    tickStemIdFallback();      // 6
    tickTraceWindow();         // 7
    // 8: first-roll anchor capture comes with the take edges.
    session.maintain();        // 9-11
    // 12-17: record detection and take edges come with the record detector.

    // 18: crumbs statistics, log and reports.
    CrumbLink link{socket};
    ravelto::CrumbsPassInputs inputs;
    inputs.connected = socket.isConnected();
    inputs.helloDirty = session.isHelloDirty();
    inputs.dropStem = socket.dropStem();
    inputs.dropSend = socket.dropSend();
    inputs.receiveMixSkipped = receivePlayer.mixSkipped();
    inputs.bridgeResyncCount = receiveCounters->resyncBytes.load(std::memory_order_relaxed);
    inputs.badFrameCount = receiveCounters->badFrames.load(std::memory_order_relaxed);
    inputs.monitorOverflowCount = receiveCounters->monitorOverflow.load(std::memory_order_relaxed);
    inputs.nowNs = ravelto::crumbSteadyNowNs();
    inputs.instanceUid = instanceUid;
    crumbsPass.tick(crumbs, inputs, link);
}

void RaveltoProcessor::tickFrameRateReport() {
    // The audio path publishes the code only while the cloud link is open.
    const std::int32_t code = frameRateWatch.takePendingFrameRateCode();
    if (code < 0 || !session.cloudLinkOpen()) return;
    sendPluginJson("plugin-frt", {{"code", code}});
    raveltoLogf<64>("FRT: code=%u", unsigned(code));
}

void RaveltoProcessor::tickStudioOneCheck() {
    if (hostIsStudioOne != -1) return;
    const std::string key = ravelto::resolveHostKey(hostFacts().description, hostFacts().path);
    hostIsStudioOne = key == "studioone" ? 1 : 0;
}

void RaveltoProcessor::tickStemIdFallback() {
    const std::int32_t stamp = firstPrepareMs.load();
    const std::uint32_t elapsed = stamp == 0 ? 0u : juce::Time::getMillisecondCounter() - std::uint32_t(stamp);
    const std::uint8_t idLength = stemIdLength.load();
    if (hostIsStudioOne == 1 && stemStreamer.heldBackBlocks() != 0 && !stemIdWaitLogged && idLength == 0) {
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
                         static_cast<unsigned long long>(stemStreamer.heldBackBlocks()));
    }
}

void RaveltoProcessor::tickPlayheadLines() {
    const std::int32_t change = playheadObserver.takePendingPlayheadChange();
    if (change >= 0)
        raveltoLogf<128>("PLAYHEAD[%p]: isRecording %d->%d, isPlaying=%d", static_cast<void*>(this), (change >> 2) & 1,
                         (change >> 1) & 1, change & 1);

    ravelto::StopEdgeReading edge;
    if (stopEdgeReader.poll(playheadObserver.stopEdges(), edge)) {
        const auto& r = edge.record;
        char shortBy[24] = "unmeasured";
        if (r.runBlocks >= 2 && r.gapClosed == 0 && r.stepFrames > 0 && r.advStep != -1)
            std::snprintf(shortBy, sizeof shortBy, "%lld", static_cast<long long>(r.stepFrames - r.advStep));
        const long long blockEnd = r.advFrames > 0 && r.advPos != -1 ? r.advPos + r.advFrames : -1;
        const long long startPos = -1;  // the take's anchor arrives with the record edges
        const long long advRel = (r.advPos == -1 || startPos == -1 || r.advPos < startPos) ? -1 : r.advPos - startPos;
        const auto role = effectiveRole();
        const char* roleLabel = role == ravelto::Role::Receive ? "RCV" : role == ravelto::Role::Session ? "SES" : "SND";
        const bool owner = getGlobalPluginState().recordingOwner.load() == this;
        raveltoLogf<640>(
            "STOPEDGE-PH[%p]: advancing run ended — shortBy=%s advPos=%lld advStep=%lld stepFrames=%d advFrames=%d "
            "blockEnd=%lld runBlocks=%u noPos=%u gapClosed=%d closeFlags=%u closePos=%lld startPos=%lld advRel=%lld "
            "take=%s role=%s owner=%d seq=%u missed=%u torn=%d (MEASUREMENT ONLY; -1 = host did not say)",
            static_cast<void*>(this), shortBy, static_cast<long long>(r.advPos), static_cast<long long>(r.advStep),
            r.stepFrames, r.advFrames, blockEnd, r.runBlocks, r.noPos, int(r.gapClosed), unsigned(r.closeFlags),
            static_cast<long long>(r.closePos), startPos, advRel, currentTakeId.empty() ? "-" : currentTakeId.c_str(),
            roleLabel, owner ? 1 : 0, edge.seq, edge.missed, edge.torn ? 1 : 0);
    }

    if (recordingEdge.takeTransportLogPending()) {
        const auto snapshot = ravelto::readTransportSnapshot(getGlobalPluginState());
        raveltoLogf<256>("TRANSPORT[%p]: samples=%lld time=%.3fs bpm=%.1f", static_cast<void*>(this),
                         static_cast<long long>(snapshot.timeInSamples), snapshot.timeInSeconds, snapshot.bpm);
    }
}

void RaveltoProcessor::tickTraceWindow() {
    const std::int32_t count = traceWindows.takeTraceCount();
    for (int line = 0; line < 5 && takeTraceCursor < count; ++line) {
        char text[512];
        int used = std::snprintf(text, sizeof text, "T%d[%03d]:", traceTakeNumber, takeTraceCursor);
        for (int n = 0; n < 8 && takeTraceCursor < count && used > 0 && used < int(sizeof text); ++n) {
            const auto entry = traceWindows.takeTraceEntry(takeTraceCursor++);
            const bool playing = (entry.flags & ravelto::TraceEntry::kTracePlaying) != 0;
            const bool recording = (entry.flags & ravelto::TraceEntry::kTraceRecording) != 0;
            used += std::snprintf(text + used, sizeof text - std::size_t(used), " %lld/%.2f/%c",
                                  static_cast<long long>(entry.position), entry.ppq,
                                  !playing ? 's' : recording ? 'R' : 'P');
        }
        raveltoLog(text);
    }
    if (takeTraceCursor == 768 && count >= 768) {
        raveltoLogf<64>("T%d TRACE: window complete", traceTakeNumber);
        takeTraceCursor = 769;
    }
}
