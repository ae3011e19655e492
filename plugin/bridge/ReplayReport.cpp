#include "ReplayReport.h"

namespace ravelto {

void PublishedReplayReport::publish(const ReplayReport& report) {
    constexpr auto relaxed = std::memory_order_relaxed;
    const std::uint32_t start = counter.load(relaxed);
    counter.store(start + 1, relaxed);  // odd: being written
    std::atomic_thread_fence(std::memory_order_release);
    generation.store(report.generation, relaxed);
    packets.store(report.packets, relaxed);
    bytes.store(report.bytes, relaxed);
    failed.store(report.failed, relaxed);
    sequenceKnown.store(report.sequenceKnown, relaxed);
    oldestSequence.store(report.oldestSequence, relaxed);
    newestSequence.store(report.newestSequence, relaxed);
    tooOld.store(report.tooOld, relaxed);
    ageMs.store(report.ageMs, relaxed);
    counter.store(start + 2, std::memory_order_release);
}

bool PublishedReplayReport::read(ReplayReport& out, std::uint32_t& sequence, int attempts) const {
    constexpr auto relaxed = std::memory_order_relaxed;
    for (int i = 0; i < attempts; ++i) {
        const std::uint32_t before = counter.load(std::memory_order_acquire);
        if ((before & 1u) != 0) continue;
        ReplayReport copy;
        copy.generation = generation.load(relaxed);
        copy.packets = packets.load(relaxed);
        copy.bytes = bytes.load(relaxed);
        copy.failed = failed.load(relaxed);
        copy.sequenceKnown = sequenceKnown.load(relaxed);
        copy.oldestSequence = oldestSequence.load(relaxed);
        copy.newestSequence = newestSequence.load(relaxed);
        copy.tooOld = tooOld.load(relaxed);
        copy.ageMs = ageMs.load(relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (counter.load(relaxed) != before) continue;
        out = copy;
        sequence = before / 2;
        return true;
    }
    return false;
}

}  // namespace ravelto
