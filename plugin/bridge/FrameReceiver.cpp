#include "bridge/FrameReceiver.h"

namespace ravelto::wire {

void FrameReceiver::feed(const std::uint8_t* data, std::size_t length, FrameHandler& handler) {
    if (length == 0)
        return;
    if (pending.empty()) {
        // Common case: nothing carried over, so scan the chunk where it lies
        // and copy only its unfinished tail.
        const std::size_t used = scanFrames(data, length, direction, handler);
        pending.assign(data + used, data + length);
        return;
    }
    pending.insert(pending.end(), data, data + length);
    const std::size_t used = scanFrames(pending.data(), pending.size(), direction, handler);
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
}

}  // namespace ravelto::wire
