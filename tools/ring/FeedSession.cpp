/*
 * Copies audio blocks into a shared ring that the driver empties, and reports progress and trouble
 * as text lines. start has to succeed first: it stamps the segment, leaves the ring empty and sets
 * the time baselines the later calls compare against. Each block is then either written or
 * dropped, so after every block the received count equals written plus dropped. block also watches
 * the driver's read head to tell a stall from a recovery, and finish reports the final counts.
 */
#include "ring/FeedSession.h"

namespace ravelto::ring {

namespace {

using ull = unsigned long long;

}  // namespace

FeedSession::FeedSession(RingView ring, const char* segmentName, LineSink& status, LineSink& log, Clock& clock)
    : ring_(ring), segmentName_(segmentName), status_(status), log_(log), clock_(clock) {}

bool FeedSession::start() {
    const unsigned stamp = ring_.loadVersion();
    // Only a newer stamp is refused. An equal, older or zero stamp passes and is replaced by this
    // build's version below.
    if (stamp > kLayoutVersion) {
        // A driver built for a newer layout: writing would corrupt its ring, so
        // the segment is left exactly as found.
        emitLine(log_,
                 "[ring-feed] FATAL shm layout mismatch on %s: segment stamped version=%u, this build is version=%u. "
                 "Refusing to write. Reboot or shm_unlink the segment after rebuilding the driver AND both sidecars "
                 "together.",
                 segmentName_, stamp, kLayoutVersion);
        emitLine(status_, "RVALERT halIn.layoutMismatch=1 halIn.segmentVersion=%u halIn.buildVersion=%u", stamp,
                 kLayoutVersion);
        return false;
    }
    ring_.storeVersion(static_cast<std::uint8_t>(kLayoutVersion));

    const std::uint32_t writeHead = ring_.loadWriteHead();
    const std::uint32_t readHead = ring_.loadReadHead();
    // Valid positions are 0..kRingFrames-1, so a head equal to kRingFrames is already out of
    // range. One bad head resets both, because the distance between them then means nothing.
    if (writeHead >= kRingFrames || readHead >= kRingFrames) {
        emitLine(log_,
                 "[ring-feed] shm heads out of contract (writeHead=%u readHead=%u ringFrames=%u) — resetting both to 0",
                 writeHead, readHead, kRingFrames);
        ring_.storeReadHead(0);
        ring_.storeWriteHead(0);
    } else if (writeHead != readHead) {
        // Audio left over from an earlier run is never played: start empty.
        emitLine(
            log_,
            "[ring-feed] adopting consumer cursor at startup: stale ring held %u frames (writeHead=%u readHead=%u); "
            "writeHead := readHead so the ring starts empty",
            occupancy(writeHead, readHead), writeHead, readHead);
        // Equal heads mean an empty ring. The write head is the one moved because the read head is
        // the driver's to advance.
        ring_.storeWriteHead(readHead);
    }

    emitLine(status_,
             "RVLAYOUT version=%u ringFrames=%u numChannels=%u headerBytes=%zu frameBytes=%zu maxBlockFrames=%u",
             kLayoutVersion, kRingFrames, kNumChannels, kHeaderBytes, kFrameBytes, kMaxBlockFrames);
    // Loaded again because the reset above may have changed it. This value is the baseline, so
    // block counts an advance only once the head differs from it.
    lastReadHead_ = ring_.loadReadHead();
    lastReadHeadChangeMs_ = clock_.nowMs();
    status_.line("READY");
    lastStatsMs_ = clock_.nowMs();
    // Printed directly, since maybePrintStats would hold the line back until the interval had
    // passed.
    printStats(lastStatsMs_);
    return true;
}

// Does not look at the read head, so a driver advance during keep-alives is noticed only by the
// next block.
void FeedSession::keepAlive() { maybePrintStats(); }

void FeedSession::block(const std::uint8_t* frames, std::uint32_t blockFrames) {
    // The heads live in memory the driver can write. Only in-range positions
    // are ever used as slot indexes, whatever the driver stored.
    const std::uint32_t writeHead = ring_.loadWriteHead() % kRingFrames;
    // The raw value is kept for spotting changes and for the log lines; the reduced one below is
    // used for the space calculation.
    const std::uint32_t rawReadHead = ring_.loadReadHead();
    const std::uint32_t readHead = rawReadHead % kRingFrames;
    const std::uint32_t freeFrames = freeSpace(writeHead, readHead);
    const std::uint64_t now = clock_.nowMs();

    // Counts changes seen from one block to the next, not frames: a head that went from 100 to 612
    // adds one. This has to run before discard, so that an advance seen now restarts the stall
    // time and no stall is reported for this block.
    if (rawReadHead != lastReadHead_) {
        ++counters_.driverReadHeadAdvances;
        // Reported once per stall, because stalled_ is cleared right after.
        if (stalled_) {
            emitLine(status_, "RVALERT halIn.recovered=1 halIn.framesDroppedRingFull=%llu",
                     static_cast<ull>(counters_.framesDroppedRingFull));
        }
        stalled_ = false;
        lastReadHeadChangeMs_ = now;
        lastReadHead_ = rawReadHead;
    }
    counters_.framesReceivedFromApp += blockFrames;

    // A block exactly as large as the free space is still written. With 300 frames free, a block
    // of 512 is dropped whole and the 300 stay free.
    if (blockFrames > freeFrames) {
        discard(blockFrames, freeFrames, writeHead, rawReadHead, now);
    } else {
        // copyIn runs first and its result becomes the new write head. Storing the head is what
        // shows the frames to the driver, so doing it earlier would let the driver read slots not
        // yet filled.
        ring_.storeWriteHead(ring_.copyIn(writeHead, frames, blockFrames));
        counters_.framesWrittenToRing += blockFrames;
    }
    maybePrintStats();
}

// Works on the values block loaded, so the log lines describe the state that led to the drop.
// readHead is the raw value here.
void FeedSession::discard(std::uint32_t blockFrames, std::uint32_t freeFrames, std::uint32_t writeHead,
                          std::uint32_t readHead, std::uint64_t now) {
    // Reported once per session; later drops show up only in the counters and the stall lines.
    if (!firstDiscardReported_) {
        emitLine(log_,
                 "[ring-feed] FIRST ring-full discard: %u frames dropped (free=%u writeHead=%u readHead=%u "
                 "driverReadHeadAdvances=%llu)",
                 blockFrames, freeFrames, writeHead, readHead, static_cast<ull>(counters_.driverReadHeadAdvances));
        emitLine(status_, "RVALERT halIn.firstRingFullDiscard=1 halIn.freeFrames=%u halIn.driverReadHeadAdvances=%llu",
                 freeFrames, static_cast<ull>(counters_.driverReadHeadAdvances));
        firstDiscardReported_ = true;
    }
    // Added before the stall check, so the stall lines already include this block.
    counters_.framesDroppedRingFull += blockFrames;

    const std::uint64_t stillMs = now - lastReadHeadChangeMs_;
    // A still head alone is no stall, since this runs only when a block did not fit. With the last
    // change seen at 5000 ms, a drop at 5999 reports nothing and one at 6000 does. stalled_ then
    // keeps further drops quiet until block sees the head move.
    if (!stalled_ && stillMs >= kStallMs) {
        emitLine(log_,
                 "[ring-feed] HAL-IN STALL: driver readHead frozen at %u for %llu ms; %llu frames discarded so far",
                 readHead, static_cast<ull>(stillMs), static_cast<ull>(counters_.framesDroppedRingFull));
        emitLine(status_,
                 "RVALERT halIn.stall=1 halIn.reason=driver-not-consuming halIn.msSinceDriverAdvanced=%llu "
                 "halIn.framesDroppedRingFull=%llu",
                 static_cast<ull>(stillMs), static_cast<ull>(counters_.framesDroppedRingFull));
        stalled_ = true;
    }
}

void FeedSession::maybePrintStats() {
    const std::uint64_t now = clock_.nowMs();
    // There is no timer behind this: a line can appear only when a record arrives. After a line at
    // 1000 ms, a call at 1049 prints nothing and one at 1050 prints.
    if (now - lastStatsMs_ >= kStatsIntervalMs) {
        printStats(now);
        lastStatsMs_ = now;
    }
}

// Loads the heads afresh, so the line reflects a block just written. The occupancy uses reduced
// positions, while driverReadHead is printed as stored. The time since the driver advanced runs
// from the change block last noticed. lastStatsMs_ is left to the callers.
void FeedSession::printStats(std::uint64_t now) {
    const std::uint32_t writeHead = ring_.loadWriteHead();
    const std::uint32_t readHead = ring_.loadReadHead();
    emitLine(status_,
             "RVSTATS framesReceivedFromApp=%llu framesWrittenToRing=%llu framesDroppedRingFull=%llu "
             "ringOccupancyFrames=%u driverReadHead=%u driverReadHeadAdvances=%llu msSinceDriverAdvanced=%llu",
             static_cast<ull>(counters_.framesReceivedFromApp), static_cast<ull>(counters_.framesWrittenToRing),
             static_cast<ull>(counters_.framesDroppedRingFull),
             occupancy(writeHead % kRingFrames, readHead % kRingFrames), readHead,
             static_cast<ull>(counters_.driverReadHeadAdvances), static_cast<ull>(now - lastReadHeadChangeMs_));
}

void FeedSession::finish() {
    // Ignores the interval, so the closing counts are printed even right after another statistics
    // line.
    printStats(clock_.nowMs());
    // framesAccepted and framesDropped repeat the written and dropped counters that follow in
    // parentheses under their halIn names.
    emitLine(log_,
             "[ring-feed] exit: framesAccepted=%llu framesDropped=%llu (halIn.framesWrittenToRing=%llu "
             "halIn.framesDroppedRingFull=%llu halIn.framesReceivedFromApp=%llu halIn.driverReadHeadAdvances=%llu)",
             static_cast<ull>(counters_.framesWrittenToRing), static_cast<ull>(counters_.framesDroppedRingFull),
             static_cast<ull>(counters_.framesWrittenToRing), static_cast<ull>(counters_.framesDroppedRingFull),
             static_cast<ull>(counters_.framesReceivedFromApp), static_cast<ull>(counters_.driverReadHeadAdvances));
}

}  // namespace ravelto::ring
