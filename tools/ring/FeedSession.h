// ring-feed's logic: start-up checks on the audio-in segment and what happens
// to each block read from the companion. No I/O of its own: status lines and
// log lines go to sinks, time comes from a Clock.
#pragma once

#include <cstdint>

#include "ring/LineSink.h"
#include "ring/RingClock.h"
#include "ring/RingLayout.h"

namespace ravelto::ring {

struct FeedCounters {
    std::uint64_t framesReceivedFromApp = 0;
    std::uint64_t framesWrittenToRing = 0;
    std::uint64_t framesDroppedRingFull = 0;
    std::uint64_t driverReadHeadAdvances = 0;
};

class FeedSession {
public:
    // How long the driver's readHead may stay still, while blocks are being
    // discarded, before a stall is reported.
    static constexpr std::uint64_t kStallMs = 1000;
    static constexpr std::uint64_t kStatsIntervalMs = 50;

    FeedSession(RingView ring, const char* segmentName, LineSink& status, LineSink& log, Clock& clock);

    // Checks and stamps the segment, settles the heads and prints the layout,
    // "READY" and the first statistics line. Returns false when the segment
    // carries a newer layout version: nothing was written to it then.
    bool start();

    // A keep-alive record: may print statistics.
    void keepAlive();

    // A data block of 1..kMaxBlockFrames frames: written whole or discarded
    // whole, never in part.
    void block(const std::uint8_t* frames, std::uint32_t blockFrames);

    // End of input: the final statistics line and the exit log line.
    void finish();

    const FeedCounters& counters() const { return counters_; }

private:
    void printStats(std::uint64_t now);
    void maybePrintStats();
    void discard(std::uint32_t blockFrames, std::uint32_t freeFrames, std::uint32_t writeHead, std::uint32_t readHead,
                 std::uint64_t now);

    RingView ring_;
    const char* segmentName_;
    LineSink& status_;
    LineSink& log_;
    Clock& clock_;

    FeedCounters counters_;
    std::uint32_t lastReadHead_ = 0;
    std::uint64_t lastReadHeadChangeMs_ = 0;
    std::uint64_t lastStatsMs_ = 0;
    bool firstDiscardReported_ = false;
    bool stalled_ = false;
};

}  // namespace ravelto::ring
