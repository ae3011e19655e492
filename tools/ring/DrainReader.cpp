/*
 * Moves frames from the shared ring into the queue, or counts them as lost when the queue has no
 * room within its bounds. Either way poll advances the read head, so the ring keeps draining.
 * Losses add up in lostRun_ across polls until a record fits again, and one gap marker for the
 * whole run then goes in ahead of it. finish closes the queue, so it belongs after the last poll.
 */
#include "ring/DrainReader.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "ring/DrainRecord.h"

namespace ravelto::ring {

DrainReader::DrainReader(RingView ring, BlockQueue& queue, ElasticBounds bounds, LineSink& log, Clock& clock)
    : ring_(ring), queue_(queue), bounds_(bounds), log_(log), clock_(clock) {}

void DrainReader::checkLayoutOnce() {
    if (layoutChecked_)
        return;
    // 0 means the driver has not stamped yet; judge the first real stamp only.
    const unsigned stamp = ring_.loadVersion();
    if (stamp == 0)
        return;
    // Set before the comparison, so a mismatch is logged once; it is a warning only and draining
    // goes on.
    layoutChecked_ = true;
    if (stamp != kLayoutVersion) {
        emitLine(log_, "[ring-drain] WARNING: shm-OUT layout version %u != expected %u — driver/sidecar build mismatch",
                 stamp, kLayoutVersion);
    }
}

DrainReader::Poll DrainReader::poll() {
    checkLayoutOnce();

    // Both heads come from shared memory, so they are brought into 0..kRingFrames-1 before any
    // arithmetic or copying.
    const std::uint32_t writeHead = ring_.loadWriteHead() % kRingFrames;
    const std::uint32_t readHead = ring_.loadReadHead() % kRingFrames;
    const std::uint32_t waiting = occupancy(writeHead, readHead);
    if (waiting == 0)
        return Poll::Empty;

    const bool nearFull = waiting >= kNearFullFrames;
    if (nearFull) {
        ++stats_.ringNearFullPolls;
        // The counter takes in each near-full poll, but the alert is logged only when the previous
        // poll that found frames was not near full.
        if (!previousPollNearFull_) {
            emitLine(
                log_,
                "[ring-drain] RVALERT ring-near-full: %u of %u frames queued in shm — the drain thread was starved; "
                "frames the driver skipped meanwhile are UNMEASURED",
                waiting, kRingFrames);
        }
    }
    previousPollNearFull_ = nearFull;

    const std::uint32_t frames = std::min(waiting, kMaxRecordFrames);
    const std::size_t recordBytes = audioRecordBytes(frames);
    const BlockQueue::Totals queued = queue_.totals();
    const bool overBytes = queued.queuedBytes + recordBytes > bounds_.bytes;
    // Widened to 64 bits so the sum cannot wrap. Reaching the bound exactly is allowed: with
    // 480000 frames, 479488 queued plus 512 still fits.
    const bool overFrames = std::uint64_t{queued.queuedFrames} + frames > bounds_.frames;

    if (overBytes || overFrames) {
        // The companion is too slow even for the elastic window: skip the frames
        // in the ring so the driver never backs up, and remember how many.
        if (lostRun_ == 0)
            lostRunStartMs_ = clock_.nowMs();
        lostRun_ += frames;
        stats_.framesLost += frames;
        // When both bounds are exceeded, the later log line names BYTES.
        lastDropHitByteBound_ = overBytes;
    } else {
        if (lostRun_ > 0) {
            emitLine(
                log_,
                "[ring-drain] OVERRUN: consumer stalled beyond the elastic window (%zu bytes / %u frames, bound hit: "
                "%s) — dropped %u frames (%lld ms); gap marker emitted so the keeper pads and the live timeline "
                "advances",
                bounds_.bytes, bounds_.frames, lastDropHitByteBound_ ? "BYTES" : "frames", lostRun_,
                static_cast<long long>(clock_.nowMs() - lostRunStartMs_));
            // Queued before the audio record, so the marker stands in the stream where the frames
            // are missing.
            queue_.push(makeGapMarker(lostRun_));
            ++stats_.overrunEvents;
        }
        std::vector<std::uint8_t> record(recordBytes);
        putLittleEndianU32(record.data(), frames);
        ring_.copyOut(readHead, record.data() + kRecordHeaderBytes, frames);
        queue_.push(std::move(record));
        stats_.framesEmitted += frames;
        lostRun_ = 0;
    }

    // Comes after copyOut, because moving the head gives these slots back to the driver, which may
    // then overwrite them.
    ring_.storeReadHead(advance(readHead, frames));
    return Poll::Moved;
}

void DrainReader::finish() {
    // A run still open here has no later record to precede, so its marker becomes the last record.
    if (lostRun_ > 0) {
        ++stats_.overrunEvents;
        queue_.close(makeGapMarker(lostRun_));
        lostRun_ = 0;
    } else {
        queue_.close();
    }
}

}  // namespace ravelto::ring
