/*
 * Hands queued packets to the caller in order, appending to counters the caller owns, so several
 * drains can fill one output.
 */
#include "platform/converter/PendingPackets.h"

#include <cstring>

namespace ravelto::platform::detail {

bool PendingPackets::drainInto(const ConverterOutput& output, std::uint32_t maxPackets, std::uint32_t& packetsWritten,
                               std::uint32_t& bytesUsed, PacketDescription* descriptions) {
    auto* out = static_cast<std::uint8_t*>(output.data);
    while (!packets_.empty() && packetsWritten < maxPackets) {
        const std::vector<std::uint8_t>& packet = packets_.front();
        // `bytesUsed` must not exceed `byteSize`, or the unsigned difference wraps. A packet that
        // does not fit stays queued whole.
        if (packet.size() > output.byteSize - bytesUsed)
            return packetsWritten > 0;
        if (!packet.empty())
            std::memcpy(out + bytesUsed, packet.data(), packet.size());
        if (descriptions != nullptr) {
            descriptions[packetsWritten] = {static_cast<std::int64_t>(bytesUsed), 0,
                                            static_cast<std::uint32_t>(packet.size())};
        }
        bytesUsed += static_cast<std::uint32_t>(packet.size());
        ++packetsWritten;
        // Popped last, since `packet` refers to the queue's front element.
        packets_.pop_front();
    }
    return true;
}

}  // namespace ravelto::platform::detail
