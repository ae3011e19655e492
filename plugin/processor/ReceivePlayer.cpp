/*
 * Plays one block in a fixed order: live monitoring first, whenever there is a buffer to fill,
 * then the queued files, which also need a host position and a free lock.
 */
#include "processor/ReceivePlayer.h"

namespace ravelto {

void ReceivePlayer::play(float* out0, float* out1, int length, bool hasSampleTime, std::int64_t position) noexcept {
    if (out0 == nullptr || length <= 0)
        return;
    monitor.play(out0, out1, length, monitorLevel.load(std::memory_order_relaxed));

    if (!hasSampleTime)
        return;
    lastBlockPosition.store(position, std::memory_order_relaxed);
    std::unique_lock lock(filesMutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        skipped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    mixReceiveFiles(files, out0, out1, length, position);
}

}  // namespace ravelto
