#pragma once

// Step one of the playhead witnesses, once per audio block: what the host
// playhead says, published as single words for the tick and the record
// detector, plus the stop-edge scan, the transport breadcrumbs and the
// punch witness feed. Written by the audio thread only; read anywhere.

#include <atomic>
#include <cstdint>

#include "diagnostics/Breadcrumbs.h"
#include "takes/witnesses/PlayheadInfo.h"
#include "takes/witnesses/PunchWitnessFeed.h"
#include "takes/witnesses/StopEdgeScan.h"
#include "takes/witnesses/TransportCrumbs.h"

namespace ravelto::witnesses {

class PlayheadObserver {
public:
    // Audio thread. `info` is the playhead's answer for this block (no
    // position when the host has no playhead), `numSamples` the block
    // length and `nowNs` the block's steady-clock time.
    void observe(const PlayheadInfo& info, std::int32_t numSamples, std::int64_t nowNs,
                 diagnostics::BreadcrumbRing<512>& crumbs) noexcept;

    // The tick: the recording change since the last call, -1 when none.
    // Bit 2 the previous recording flag, bit 1 the new one, bit 0 playing.
    std::int32_t takePendingPlayheadChange() noexcept {
        return pendingPlayheadChange_.exchange(-1, std::memory_order_acq_rel);
    }

    // Any thread: what the last block with a position said.
    bool playheadRecording() const noexcept { return recording_.load(std::memory_order_relaxed); }
    bool playheadPlaying() const noexcept { return playing_.load(std::memory_order_relaxed); }
    // Last sample time seen; -1 before the first one.
    std::int64_t playheadPosition() const noexcept { return position_.load(std::memory_order_relaxed); }
    // Steady-clock time of the last block observed, whatever the playhead
    // said; -1 before the first. A reading is only as current as this.
    std::int64_t lastBlockNs() const noexcept { return lastBlockNs_.load(std::memory_order_relaxed); }

    const StopEdgeScan& stopEdges() const noexcept { return stopEdgeScan_; }
    const PunchWitnessFeed& punchWitness() const noexcept { return punchFeed_; }

private:
    std::atomic<std::int64_t> position_{-1};
    std::atomic<std::int64_t> lastBlockNs_{-1};
    std::atomic<bool> recording_{false};
    std::atomic<bool> playing_{false};
    std::atomic<std::int32_t> pendingPlayheadChange_{-1};

    StopEdgeScan stopEdgeScan_;
    TransportCrumbs transportCrumbs_;
    PunchWitnessFeed punchFeed_;
};

}  // namespace ravelto::witnesses
