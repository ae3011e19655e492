/*
 * Samples the playhead on the audio thread into two fixed arrays of atomic slots for other threads
 * to read. onBlock picks the blocks to sample, fills the slot first and then moves the matching
 * index or count with release order, so a reader that acquires the new value finds the slot
 * filled.
 */
#include "takes/witnesses/TraceWindows.h"

namespace ravelto::witnesses {

void TraceWindows::Slot::store(const TraceEntry& e) noexcept {
    position.store(e.position, std::memory_order_relaxed);
    ppq.store(e.ppq, std::memory_order_relaxed);
    flags.store(e.flags, std::memory_order_relaxed);
}

TraceEntry TraceWindows::Slot::load() const noexcept {
    TraceEntry e;
    e.position = position.load(std::memory_order_relaxed);
    e.ppq = ppq.load(std::memory_order_relaxed);
    e.flags = flags.load(std::memory_order_relaxed);
    return e;
}

TraceEntry TraceWindows::entryFrom(const PlayheadInfo& info) noexcept {
    TraceEntry e;
    if (!info.hasPosition)
        return e;
    if (info.hasTimeInSamples)
        e.position = info.timeInSamples;
    if (info.hasPpqPosition)
        e.ppq = info.ppqPosition;
    e.flags = std::uint8_t((info.isPlaying ? TraceEntry::kTracePlaying : 0) |
                           (info.isRecording ? TraceEntry::kTraceRecording : 0));
    return e;
}

void TraceWindows::onBlock(PlayheadSource& playhead) noexcept {
    const std::uint32_t c = blocks_++;
    // True for c = 7, 15, 23 and so on. These are all odd, so while a take trace is filling one
    // ask serves both traces.
    const bool preRollDue = (c + 1) % kPreRollEvery == 0;
    std::int32_t count = takeCount_.load(std::memory_order_acquire);
    const bool takeDue = (c & 1u) != 0 && count < kTakeTraceEntries;
    if (!preRollDue && !takeDue)
        return;

    const TraceEntry entry = entryFrom(playhead.ask());
    if (preRollDue) {
        // After index 2^30 - 1 comes 64, not 0, because copyPreRoll takes an index below 64 for a
        // ring still filling.
        const std::int32_t index = preRollIndex_.load(std::memory_order_relaxed);
        preRoll_[std::size_t(index % kPreRollEntries)].store(entry);
        // Kept below 2^31 while staying congruent modulo 64.
        preRollIndex_.store(index + 1 >= (1 << 30) ? (index + 1) % kPreRollEntries + kPreRollEntries : index + 1,
                            std::memory_order_release);
    }
    if (takeDue) {
        takeTrace_[std::size_t(count)].store(entry);
        // The tick may have re-armed the trace meanwhile; its reset wins.
        takeCount_.compare_exchange_strong(count, count + 1, std::memory_order_release, std::memory_order_relaxed);
    }
}

// Checks only the array bounds. Arming resets the count but not the slots, so an index at or past
// the count can return an entry of an earlier take.
TraceEntry TraceWindows::takeTraceEntry(std::int32_t index) const noexcept {
    if (index < 0 || index >= kTakeTraceEntries)
        return TraceEntry{};
    return takeTrace_[std::size_t(index)].load();
}

std::int32_t TraceWindows::copyPreRoll(std::array<TraceEntry, kPreRollEntries>& out) const noexcept {
    const std::int32_t index = preRollIndex_.load(std::memory_order_acquire);
    const std::int32_t held = index < kPreRollEntries ? index : kPreRollEntries;
    // With index 70, held is 64 and oldest is 6: the copy runs through slots 6 to 63, then 0 to 5.
    const std::int32_t oldest = index - held;
    for (std::int32_t i = 0; i < held; ++i) {
        out[std::size_t(i)] = preRoll_[std::size_t((oldest + i) % kPreRollEntries)].load();
    }
    return held;
}

}  // namespace ravelto::witnesses
