#pragma once

// The last stretch of sent stem frames, kept so that a redial can replay them
// to a companion that discards duplicates by sequence number. Entries are a
// 32-bit length and a copy of the frame with the "replayed" bit set in its
// sequence word. Touched only by the reactor thread while it serves the
// connection, and by a dial while it does not; hence no locking.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace ravelto::bridge {

class StemReplayHistory {
public:
    static constexpr int kMaxEntries = 12'000;
    static constexpr std::uint32_t kMaxSequenceSpan = 12'000;
    // A history whose last store is this old or older is of no use: the
    // companion has forgotten the stem.
    static constexpr std::int64_t kTooOldMs = 300'001;

    // 851,968 bytes: 2 s at 48 kHz. Not zero-filled: pages are touched only
    // by the entries stored in them.
    StemReplayHistory();
    explicit StemReplayHistory(std::uint64_t capacityBytes);

    // Stores a copy of `frame`, evicting the oldest entries as needed (more
    // than 11,999 entries, 12,000 or more sequence numbers behind, or not
    // enough room). False (counted in tooLarge) when it can never fit.
    bool store(const std::uint8_t* frame, std::size_t length, std::size_t sequenceWordOffset,
               std::uint32_t sequenceWord);

    // Replaces the buffer with one of `capacityBytes`, carrying over the
    // entries that still fit (oldest first). Does nothing when unchanged.
    void resize(std::uint64_t capacityBytes);
    void clear();

    // Calls `visit` for each entry, oldest first, until it returns false.
    // Entries that wrap the buffer end are handed over as a straight copy.
    void forEach(const std::function<bool(const std::uint8_t*, std::size_t)>& visit);

    // Walks the entries one at a time, so that a replay can stop when the
    // socket is full and go on later from where it stopped. A cursor stays
    // valid while nothing is stored, cleared or resized.
    struct Cursor {
        std::uint64_t position = 0;
        int index = 0;
    };
    Cursor firstEntry() const { return {readPosition_, 0}; }
    bool atEnd(const Cursor& cursor) const { return cursor.index >= count_; }
    void advance(Cursor& cursor) const;
    // The entry's bytes as one piece, or two when it wraps the buffer end
    // (lengths[1] is then non-zero). Returns the entry's length.
    std::size_t entryPieces(const Cursor& cursor, const std::uint8_t* data[2], std::size_t lengths[2]) const;
    // The entry's sequence word, when it has one.
    bool entrySequence(const Cursor& cursor, std::uint32_t& word) const { return sequenceAt(cursor.position, word); }

    // Faults the whole buffer in through `populate` (which must not change
    // the bytes), once per buffer: called before the first store, so that
    // stores then cost no page faults. A resize brings a fresh buffer.
    using PopulatePages = void (*)(void* start, std::size_t length);
    void faultInOnce(PopulatePages populate) {
        if (faultedIn_)
            return;
        populate(buffer_.get(), std::size_t(capacity_));
        faultedIn_ = true;
    }

    bool empty() const { return count_ == 0; }
    int entryCount() const { return count_; }
    std::uint64_t capacityBytes() const { return capacity_; }
    std::uint64_t bytesHeld() const { return writePosition_ - readPosition_; }

    // Monotonic milliseconds of the last store (0: never).
    std::int64_t lastStoreMs = 0;
    std::thread::id owner;

    std::uint64_t stored = 0;
    std::uint64_t evicted = 0;
    std::uint64_t notSequenced = 0;
    std::uint64_t tooLarge = 0;
    std::uint64_t offThread = 0;
    std::uint64_t staleResets = 0;

private:
    void copyIn(std::uint64_t position, const std::uint8_t* source, std::size_t length);
    void copyOut(std::uint64_t position, std::uint8_t* target, std::size_t length) const;
    std::uint32_t lengthAt(std::uint64_t position) const;
    // The sequence word of the entry at `position`, when readable.
    bool sequenceAt(std::uint64_t position, std::uint32_t& word) const;
    void evictOldest();

    std::uint64_t capacity_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::uint64_t readPosition_ = 0;
    std::uint64_t writePosition_ = 0;
    int count_ = 0;
    std::vector<std::uint8_t> scratch_;
    bool faultedIn_ = false;
};

// Monotonic clock in milliseconds, as the history measures age.
std::int64_t monotonicMs();

}  // namespace ravelto::bridge
