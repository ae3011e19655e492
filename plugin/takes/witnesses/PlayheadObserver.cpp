/*
 * Hands one block's playhead answer to the single-word atomics, the punch feed, the stop-edge scan
 * and the transport breadcrumbs. A block without a position updates only the block time and the
 * scan. One without a sample time skips the punch feed and sends placeholders to the last two.
 */
#include "takes/witnesses/PlayheadObserver.h"

namespace ravelto::witnesses {

void PlayheadObserver::observe(const PlayheadInfo& info, std::int32_t numSamples, std::int64_t nowNs,
                               diagnostics::BreadcrumbRing<512>& crumbs) noexcept {
    lastBlockNs_.store(nowNs, std::memory_order_relaxed);
    if (!info.hasPosition) {
        stopEdgeScan_.onBlock(-1, numSamples, false);
        return;
    }

    const bool hasSampleTime = info.hasTimeInSamples;
    if (hasSampleTime) {
        position_.store(info.timeInSamples, std::memory_order_relaxed);
        punchFeed_.onBlock(info, numSamples, nowNs);
    }

    playing_.store(info.isPlaying, std::memory_order_relaxed);
    const bool wasRecording = recording_.exchange(info.isRecording, std::memory_order_relaxed);
    if (wasRecording != info.isRecording) {
        // Recording that starts while playing gives 0 + 2 + 1 = 3; ending it while still playing
        // gives 4 + 0 + 1 = 5. The next change overwrites an unread one.
        const std::int32_t change = (wasRecording ? 4 : 0) + (info.isRecording ? 2 : 0) + (info.isPlaying ? 1 : 0);
        pendingPlayheadChange_.store(change, std::memory_order_release);
    }

    stopEdgeScan_.onBlock(hasSampleTime ? info.timeInSamples : -1, numSamples, info.isPlaying);
    transportCrumbs_.onBlock(info.isPlaying, hasSampleTime ? info.timeInSamples : diagnostics::kCrumbNone, nowNs,
                             crumbs);
}

}  // namespace ravelto::witnesses
