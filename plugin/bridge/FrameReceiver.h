#pragma once

// A frame scanner with its carry-over buffer: bytes arrive in arbitrary
// chunks, whole frames go to the handler, a partial frame waits for the next
// chunk. The buffer only grows to hold the largest partial frame seen.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bridge/FrameScanner.h"

namespace ravelto::wire {

class FrameReceiver {
public:
    explicit FrameReceiver(StreamDirection readFrom) : direction_(readFrom) {}

    // Hands every complete frame in `data` (after what was kept from earlier
    // chunks) to `handler` and keeps the unconsumed tail.
    void feed(const std::uint8_t* data, std::size_t length, FrameHandler& handler);

    // Bytes waiting for the rest of their frame.
    std::size_t pendingBytes() const { return pending_.size(); }
    void clear() { pending_.clear(); }

private:
    StreamDirection direction_;
    std::vector<std::uint8_t> pending_;
};

}  // namespace ravelto::wire
