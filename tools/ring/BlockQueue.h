// The elastic queue between ring-drain's reader thread (which must never
// stall the ring) and its writer thread (which may block on a slow reader).
// Each element is one complete output record; the totals let the reader
// decide whether one more record still fits the elastic window.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace ravelto::ring {

class BlockQueue {
public:
    struct Totals {
        std::size_t queuedBytes = 0;
        std::uint32_t queuedFrames = 0;  // frames of audio records; markers count none
    };
    struct HighMarks {
        std::size_t queuedBytesHigh = 0;
        std::uint32_t queuedFramesHigh = 0;
    };

    Totals totals() const;
    HighMarks highMarks() const;

    // Appends one record (header first) and wakes the writer. Audio frames are
    // counted from the header.
    void push(std::vector<std::uint8_t> record);

    // Appends a last record when there is one and marks the queue done, in one
    // step, then wakes every waiter.
    void close(std::optional<std::vector<std::uint8_t>> lastRecord = std::nullopt);

    // Waits for the front record and takes it; nullopt once the queue is done
    // and empty.
    std::optional<std::vector<std::uint8_t>> waitPop();

private:
    void appendLocked(std::vector<std::uint8_t> record);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::vector<std::uint8_t>> blocks_;
    Totals totals_;
    HighMarks high_;
    bool done_ = false;
};

}  // namespace ravelto::ring
