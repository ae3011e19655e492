#include "bridge/FrameReceiver.h"

namespace ravelto::wire {

void FrameReceiver::feed(const std::uint8_t* data, std::size_t length, FrameHandler& handler) {
    if (length == 0)
        return;
    if (pending_.empty()) {
        // Common case: nothing carried over, so scan the chunk where it lies
        // and copy only its unfinished tail.
        const std::size_t used = scanFrames(data, length, direction_, handler);
        pending_.assign(data + used, data + length);
        return;
    }
    pending_.insert(pending_.end(), data, data + length);
    const std::size_t used = scanFrames(pending_.data(), pending_.size(), direction_, handler);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
}

}  // namespace ravelto::wire
