#include "takes/watch/TakeWatch.h"

#include <cstdio>

#include "diagnostics/DebugLog.h"
#include "processor/witnesses/TransportSnapshot.h"

namespace ravelto {

void TakeWatch::prepare() {
    if (!inputHistory)
        inputHistory = std::make_unique<float[]>(2 * kInputHistorySamples);
    inputWitness.requestReset();
}

void TakeWatch::observeBlock(PlayheadSource& playhead, const PlayheadInfo& position, int length, std::int64_t nowNs,
                             BreadcrumbRing<512>& crumbs) noexcept {
    playheadObserver.observe(position, length, nowNs, crumbs);
    recordingEdge.onBlock(playhead, shared);
    traceWindows.onBlock(playhead);
}

void TakeWatch::observeInput(const float* const* channels, int channelCount, int length, std::int64_t hostPosition,
                             bool hostRecording, bool sendRole) noexcept {
    inputWitness.process(
        {channels, channelCount, length, hostPosition, hostRecording, recordingEdge.seenGlobalRecording(), sendRole},
        inputHistory.get(), shared);
}

void TakeWatch::observeFrameRate(const PlayheadInfo& position, bool cloudLinkOpen) noexcept {
    frameRateWatch.onBlock(position, cloudLinkOpen);
}

void TakeWatch::tickPlayheadLines(const char* roleLabel) {
    const std::int32_t change = playheadObserver.takePendingPlayheadChange();
    if (change >= 0)
        raveltoLogf<128>("PLAYHEAD[%p]: isRecording %d->%d, isPlaying=%d", tag, (change >> 2) & 1, (change >> 1) & 1,
                         change & 1);

    StopEdgeReading edge;
    if (stopEdgeReader.poll(playheadObserver.stopEdges(), edge)) {
        const auto& r = edge.record;
        char shortBy[24] = "unmeasured";
        if (r.runBlocks >= 2 && r.gapClosed == 0 && r.stepFrames > 0 && r.advStep != -1)
            std::snprintf(shortBy, sizeof shortBy, "%lld", static_cast<long long>(r.stepFrames - r.advStep));
        const long long blockEnd = r.advFrames > 0 && r.advPos != -1 ? r.advPos + r.advFrames : -1;
        const long long startPos = -1;  // the take's anchor arrives with the record edges
        const long long advRel = (r.advPos == -1 || startPos == -1 || r.advPos < startPos) ? -1 : r.advPos - startPos;
        const bool owner = shared.recordingOwner.load() == tag;
        raveltoLogf<640>(
            "STOPEDGE-PH[%p]: advancing run ended — shortBy=%s advPos=%lld advStep=%lld stepFrames=%d advFrames=%d "
            "blockEnd=%lld runBlocks=%u noPos=%u gapClosed=%d closeFlags=%u closePos=%lld startPos=%lld advRel=%lld "
            "take=%s role=%s owner=%d seq=%u missed=%u torn=%d (MEASUREMENT ONLY; -1 = host did not say)",
            tag, shortBy, static_cast<long long>(r.advPos), static_cast<long long>(r.advStep), r.stepFrames,
            r.advFrames, blockEnd, r.runBlocks, r.noPos, int(r.gapClosed), unsigned(r.closeFlags),
            static_cast<long long>(r.closePos), startPos, advRel, current.empty() ? "-" : current.c_str(), roleLabel,
            owner ? 1 : 0, edge.seq, edge.missed, edge.torn ? 1 : 0);
    }

    if (recordingEdge.takeTransportLogPending()) {
        const auto snapshot = readTransportSnapshot(shared);
        raveltoLogf<256>("TRANSPORT[%p]: samples=%lld time=%.3fs bpm=%.1f", tag,
                         static_cast<long long>(snapshot.timeInSamples), snapshot.timeInSeconds, snapshot.bpm);
    }
}

void TakeWatch::tickTraceWindow() {
    const std::int32_t count = traceWindows.takeTraceCount();
    for (int line = 0; line < 5 && takeTraceCursor < count; ++line) {
        char text[512];
        int used = std::snprintf(text, sizeof text, "T%d[%03d]:", traceTakeNumber, takeTraceCursor);
        for (int n = 0; n < 8 && takeTraceCursor < count && used > 0 && used < int(sizeof text); ++n) {
            const auto entry = traceWindows.takeTraceEntry(takeTraceCursor++);
            const bool playing = (entry.flags & TraceEntry::kTracePlaying) != 0;
            const bool recording = (entry.flags & TraceEntry::kTraceRecording) != 0;
            used += std::snprintf(text + used, sizeof text - std::size_t(used), " %lld/%.2f/%c",
                                  static_cast<long long>(entry.position), entry.ppq,
                                  !playing    ? 's'
                                  : recording ? 'R'
                                              : 'P');
        }
        raveltoLog(text);
    }
    if (takeTraceCursor == 768 && count >= 768) {
        raveltoLogf<64>("T%d TRACE: window complete", traceTakeNumber);
        takeTraceCursor = 769;
    }
}

}  // namespace ravelto
