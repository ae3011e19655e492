#pragma once
// Compressed packets an encoder produced but the caller has not collected
// yet; a fill hands them out in order as far as the caller's room allows.

#include <cstdint>
#include <deque>
#include <vector>

#include "platform/converter/AudioConverter.h"

namespace ravelto::platform::detail {

class PendingPackets {
public:
    void push(const std::uint8_t* data, std::size_t size) { packets_.emplace_back(data, data + size); }
    bool empty() const { return packets_.empty(); }
    void clear() { packets_.clear(); }

    // Moves whole packets into `output` after `bytesUsed`, while fewer than
    // `maxPackets` are written and the next one fits. Returns false when the
    // very first packet of an empty output does not fit at all.
    bool drainInto(const ConverterOutput& output, std::uint32_t maxPackets, std::uint32_t& packetsWritten,
                   std::uint32_t& bytesUsed, PacketDescription* descriptions);

private:
    std::deque<std::vector<std::uint8_t>> packets_;
};

}  // namespace ravelto::platform::detail
