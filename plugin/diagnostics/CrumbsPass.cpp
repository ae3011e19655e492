/*
 * Hands one pass of counter values to the episode trackers.
 */
#include "diagnostics/CrumbsPass.h"

namespace ravelto::diagnostics {

void CrumbsPass::runEpisodes(BreadcrumbRing<512>& ring, const CrumbsPassInputs& in) {
    // Counters and trackers are paired by index, so this list must keep the order of EpisodeIndex.
    const std::uint64_t counters[kEpisodeCount] = {
        in.dropStem, in.dropSend, in.receiveMixSkipped, in.bridgeResyncCount, in.monitorOverflowCount, in.badFrameCount,
    };
    for (int i = 0; i < kEpisodeCount; ++i)
        episodes[std::size_t(i)].observe(counters[i], in.connected, in.nowNs, ring);
}

}  // namespace ravelto::diagnostics
