// ring-drain's reader side: each poll takes up to 512 frames out of the
// audio-out ring and queues them as one record, or, when the elastic window
// is full, skips them in the ring and counts them for the next gap marker.
// Only this side touches the segment.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ring/BlockQueue.h"
#include "ring/LineSink.h"
#include "ring/RingClock.h"
#include "ring/RingLayout.h"

namespace ravelto::ring {

struct ElasticBounds {
    std::size_t bytes;
    std::uint32_t frames;
};

struct DrainStats {
    std::uint64_t framesEmitted = 0;
    std::uint64_t framesLost = 0;
    std::uint32_t overrunEvents = 0;
    std::uint32_t ringNearFullPolls = 0;
};

class DrainReader {
public:
    // 90 % of the ring: above this the reader itself was starved.
    static constexpr std::uint32_t kNearFullFrames = 43200;

    DrainReader(RingView ring, BlockQueue& queue, ElasticBounds bounds, LineSink& log, Clock& clock);

    enum class Poll { Empty, Moved };
    // One poll of the ring; Empty means the caller should sleep a little.
    Poll poll();

    // Queues the gap marker of a run still open and closes the queue.
    void finish();

    const DrainStats& stats() const { return stats_; }

private:
    void checkLayoutOnce();

    RingView ring_;
    BlockQueue& queue_;
    ElasticBounds bounds_;
    LineSink& log_;
    Clock& clock_;

    DrainStats stats_;
    std::uint32_t lostRun_ = 0;
    std::uint64_t lostRunStartMs_ = 0;
    bool lastDropHitByteBound_ = false;
    bool previousPollNearFull_ = false;
    bool layoutChecked_ = false;
};

}  // namespace ravelto::ring
