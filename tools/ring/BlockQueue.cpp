/*
 * Passes byte records between threads through a deque guarded by one mutex. push and close both
 * add through appendLocked, and waitPop subtracts what that added, so outside the lock the totals
 * match the waiting records. The high marks only rise, and close sets the flag that lets waitPop
 * end instead of sleeping.
 */
#include "ring/BlockQueue.h"

#include <algorithm>
#include <utility>

#include "ring/DrainRecord.h"

namespace ravelto::ring {

namespace {

// Reads the count back from the record itself, so adding and removing use the same number. A gap
// marker, or a record too short for a header, counts 0.
std::uint32_t audioFramesOf(const std::vector<std::uint8_t>& record) {
    if (record.size() < kRecordHeaderBytes)
        return 0;
    const std::uint32_t header = getLittleEndianU32(record.data());
    return isGapMarker(header) ? 0 : header;
}

}  // namespace

BlockQueue::Totals BlockQueue::totals() const {
    std::lock_guard lock(mutex_);
    return totals_;
}

BlockQueue::HighMarks BlockQueue::highMarks() const {
    std::lock_guard lock(mutex_);
    return high_;
}

// The caller must hold mutex_. The record is measured before the move empties it.
void BlockQueue::appendLocked(std::vector<std::uint8_t> record) {
    totals_.queuedFrames += audioFramesOf(record);
    totals_.queuedBytes += record.size();
    high_.queuedBytesHigh = std::max(high_.queuedBytesHigh, totals_.queuedBytes);
    high_.queuedFramesHigh = std::max(high_.queuedFramesHigh, totals_.queuedFrames);
    blocks_.push_back(std::move(record));
}

void BlockQueue::push(std::vector<std::uint8_t> record) {
    {
        std::lock_guard lock(mutex_);
        appendLocked(std::move(record));
    }
    wake_.notify_one();
}

void BlockQueue::close(std::optional<std::vector<std::uint8_t>> lastRecord) {
    {
        std::lock_guard lock(mutex_);
        if (lastRecord)
            appendLocked(std::move(*lastRecord));
        done_ = true;
    }
    wake_.notify_all();
}

std::optional<std::vector<std::uint8_t>> BlockQueue::waitPop() {
    std::unique_lock lock(mutex_);
    // Testing the condition under the lock covers spurious wake-ups and a close that came before
    // the wait.
    wake_.wait(lock, [this] { return !blocks_.empty() || done_; });
    // Records still waiting after close are handed out first.
    if (blocks_.empty())
        return std::nullopt;
    std::vector<std::uint8_t> record = std::move(blocks_.front());
    blocks_.pop_front();
    totals_.queuedFrames -= audioFramesOf(record);
    totals_.queuedBytes -= record.size();
    return record;
}

}  // namespace ravelto::ring
