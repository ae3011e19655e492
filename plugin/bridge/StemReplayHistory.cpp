/*
 * Keeps length-prefixed frame copies in a byte ring. The read and write positions count bytes and
 * become buffer offsets modulo the capacity, so their difference is the number of bytes held.
 * Storing evicts from the oldest end until the new entry fits, then writes at the other end;
 * readers follow the length prefixes from the read position, bounded by the entry count.
 */
#include "bridge/StemReplayHistory.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "bridge/LaneSizing.h"
#include "bridge/WireFormat.h"

namespace ravelto::bridge {

std::int64_t monotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

StemReplayHistory::StemReplayHistory() : StemReplayHistory(replayHistoryCapacityFor(48000.0)) {}

StemReplayHistory::StemReplayHistory(std::uint64_t capacityBytes)
    : capacity_(capacityBytes), buffer_(new std::uint8_t[capacityBytes]) {}

// The length must not exceed the capacity, as the copy wraps at most once: with capacity 100,
// position 195 and 12 bytes, 5 go to offset 95 and 7 to the start.
void StemReplayHistory::copyIn(std::uint64_t position, const std::uint8_t* source, std::size_t length) {
    const std::size_t at = std::size_t(position % capacity_);
    const std::size_t first = std::min<std::size_t>(length, std::size_t(capacity_) - at);
    std::memcpy(buffer_.get() + at, source, first);
    if (first < length)
        std::memcpy(buffer_.get(), source + first, length - first);
}

void StemReplayHistory::copyOut(std::uint64_t position, std::uint8_t* target, std::size_t length) const {
    const std::size_t at = std::size_t(position % capacity_);
    const std::size_t first = std::min<std::size_t>(length, std::size_t(capacity_) - at);
    std::memcpy(target, buffer_.get() + at, first);
    if (first < length)
        std::memcpy(target + first, buffer_.get(), length - first);
}

std::uint32_t StemReplayHistory::lengthAt(std::uint64_t position) const {
    std::uint8_t raw[4];
    copyOut(position, raw, 4);
    return wire::loadU32(raw);
}

bool StemReplayHistory::sequenceAt(std::uint64_t position, std::uint32_t& word) const {
    const std::uint32_t length = lengthAt(position);
    std::uint8_t head[5];
    if (length < wire::kAusFixed + 1)
        return false;
    copyOut(position + 4, head, sizeof head);
    const std::size_t idLength = head[4];
    if (idLength == 0 || length < wire::kAusFixed + idLength)
        return false;
    std::uint8_t raw[4];
    // Skips the 4-byte length prefix, then 25 fixed bytes and the id: with a 3-byte id the word is
    // frame bytes 28 to 31, hence the minimum length of 32 checked above.
    copyOut(position + 4 + 25 + idLength, raw, 4);
    word = wire::loadU32(raw);
    return (word & wire::kSeqPresent) != 0;
}

void StemReplayHistory::evictOldest() {
    readPosition_ += std::uint64_t(lengthAt(readPosition_)) + 4;
    ++evicted;
    --count_;
}

bool StemReplayHistory::store(const std::uint8_t* frame, std::size_t length, std::size_t sequenceWordOffset,
                              std::uint32_t sequenceWord) {
    // Refused before anything is evicted, so an impossible frame costs no history. It also ensures
    // the loop below ends, since an empty ring has room for the entry.
    if (length + 4 > capacity_ || sequenceWordOffset + 4 > length) {
        ++tooLarge;
        return false;
    }
    const bool newHasSequence = (sequenceWord & wire::kSeqPresent) != 0;
    const std::uint32_t newSequence = wire::sequenceNumberOf(sequenceWord);
    while (count_ > 0) {
        bool evict = count_ > kMaxEntries - 1;
        std::uint32_t oldWord = 0;
        if (!evict && newHasSequence && sequenceAt(readPosition_, oldWord))
            evict = wire::sequenceDistance(wire::sequenceNumberOf(oldWord), newSequence) >= kMaxSequenceSpan;
        if (!evict)
            evict = capacity_ - writePosition_ + readPosition_ < length + 4;
        if (!evict)
            break;
        evictOldest();
    }
    std::uint8_t lengthBytes[4];
    wire::storeU32(lengthBytes, std::uint32_t(length));
    copyIn(writePosition_, lengthBytes, 4);
    copyIn(writePosition_ + 4, frame, length);
    // Patches only the stored copy, leaving the caller's frame as it was.
    std::uint8_t word[4];
    wire::storeU32(word, sequenceWord | wire::kSeqReplayed);
    copyIn(writePosition_ + 4 + sequenceWordOffset, word, 4);
    writePosition_ += length + 4;
    ++count_;
    return true;
}

// Restarts the positions and invalidates cursors; the buffer, the counters and lastStoreMs stay.
void StemReplayHistory::clear() {
    readPosition_ = writePosition_ = 0;
    count_ = 0;
}

void StemReplayHistory::resize(std::uint64_t capacityBytes) {
    if (capacityBytes == capacity_)
        return;
    StemReplayHistory fresh(capacityBytes);
    // Re-storing oldest first lets a smaller buffer evict the oldest entries and keep the newest.
    // Entries without a readable sequence word are left behind.
    forEach([&](const std::uint8_t* frame, std::size_t length) {
        wire::StemSequence sequence;
        if (wire::readStemSequence(frame, length, sequence) && (sequence.word & wire::kSeqPresent) != 0 &&
            length + 4 <= capacityBytes)
            fresh.store(frame, length, sequence.wordOffset, sequence.word);
        return true;
    });
    capacity_ = fresh.capacity_;
    buffer_ = std::move(fresh.buffer_);
    faultedIn_ = false;
    readPosition_ = fresh.readPosition_;
    writePosition_ = fresh.writePosition_;
    count_ = fresh.count_;
}

void StemReplayHistory::forEach(const std::function<bool(const std::uint8_t*, std::size_t)>& visit) {
    std::uint64_t position = readPosition_;
    for (int i = 0; i < count_; ++i) {
        const std::size_t length = lengthAt(position);
        const std::size_t at = std::size_t((position + 4) % capacity_);
        const std::uint8_t* frame = buffer_.get() + at;
        // The scratch copy is overwritten by the next wrapped entry, so a visitor must not keep
        // the pointer.
        if (at + length > capacity_) {
            if (scratch_.size() < length)
                scratch_.resize(length);
            copyOut(position + 4, scratch_.data(), length);
            frame = scratch_.data();
        }
        if (!visit(frame, length))
            return;
        position += length + 4;
    }
}

void StemReplayHistory::advance(Cursor& cursor) const {
    cursor.position += std::uint64_t(lengthAt(cursor.position)) + 4;
    ++cursor.index;
}

// Copies nothing: the pieces point into the ring and hold only until the entry is overwritten or
// the buffer replaced.
std::size_t StemReplayHistory::entryPieces(const Cursor& cursor, const std::uint8_t* data[2],
                                           std::size_t lengths[2]) const {
    const std::size_t length = lengthAt(cursor.position);
    const std::size_t at = std::size_t((cursor.position + 4) % capacity_);
    const std::size_t first = std::min<std::size_t>(length, std::size_t(capacity_) - at);
    data[0] = buffer_.get() + at;
    lengths[0] = first;
    data[1] = buffer_.get();
    lengths[1] = length - first;
    return length;
}

}  // namespace ravelto::bridge
