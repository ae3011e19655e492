#pragma once

// What the last replay after a redial did, published by the writer thread and
// read by the message thread without locks: a sequence counter that is odd
// while the fields are written (a seqlock). The fields are atomics, stored with
// release and loaded with acquire, so that a reader racing the writer sees
// the counter change and simply retries.

#include <atomic>
#include <cstdint>

namespace ravelto {

struct ReplayReport {
    std::uint32_t generation = 0;
    std::int32_t packets = 0;
    std::uint64_t bytes = 0;
    bool failed = false;
    bool sequenceKnown = false;
    std::int64_t oldestSequence = -1;   // -1: no entry had a readable sequence word
    std::uint32_t newestSequence = 0;
    bool tooOld = false;                // the history was cleared unsent
    std::int64_t ageMs = 0;             // age of the history when it was too old
};

class PublishedReplayReport {
public:
    // Single writer.
    void publish(const ReplayReport& report);

    // Copies a consistent report; false when none was consistent within
    // `attempts` tries. `sequence` is the publication count (counter / 2);
    // 0 means nothing has been published yet.
    bool read(ReplayReport& out, std::uint32_t& sequence, int attempts = 16) const;

private:
    std::atomic<std::uint32_t> counter{0};
    std::atomic<std::uint32_t> generation{0};
    std::atomic<std::int32_t> packets{0};
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<bool> failed{false};
    std::atomic<bool> sequenceKnown{false};
    std::atomic<std::int64_t> oldestSequence{-1};
    std::atomic<std::uint32_t> newestSequence{0};
    std::atomic<bool> tooOld{false};
    std::atomic<std::int64_t> ageMs{0};
};

}  // namespace ravelto
