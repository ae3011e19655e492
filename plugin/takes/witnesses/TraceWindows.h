#pragma once

// Step three of the playhead witnesses: two sampled traces of the playhead.
// The pre-roll ring keeps one entry every 8th block, always, so a take start
// can print what led up to it. The take trace fills one entry every second
// block after the tick arms it (at a take start), until it holds 768.
//
// Entries are stored as relaxed atomic words: the tick reads them while the
// audio thread writes, and a trace is a measurement, so an entry read while
// it is being replaced may mix two blocks, but is never a data race.

#include <array>
#include <atomic>
#include <cstdint>

#include "takes/witnesses/PlayheadInfo.h"

namespace ravelto::witnesses {

struct TraceEntry {
    std::int64_t position = -1;  // sample time, -1 when none
    double ppq = -1.0;           // -1.0 when none
    std::uint8_t flags = 0;      // kTracePlaying | kTraceRecording

    static constexpr std::uint8_t kTracePlaying = 1u << 0;
    static constexpr std::uint8_t kTraceRecording = 1u << 1;
};

class TraceWindows {
public:
    static constexpr std::int32_t kTakeTraceEntries = 768;
    static constexpr std::int32_t kPreRollEntries = 64;
    static constexpr std::uint32_t kPreRollEvery = 8;

    static TraceEntry entryFrom(const PlayheadInfo& info) noexcept;

    // Audio thread, every block. Asks the playhead only on blocks that
    // write an entry.
    void onBlock(PlayheadSource& playhead) noexcept;

    // The tick: start a new take trace (the count goes back to 0).
    void armTakeTrace() noexcept { takeCount_.store(0, std::memory_order_release); }
    // Entries written to the take trace so far (768 when full or not armed).
    std::int32_t takeTraceCount() const noexcept { return takeCount_.load(std::memory_order_acquire); }
    // Entry `index` (below takeTraceCount()).
    TraceEntry takeTraceEntry(std::int32_t index) const noexcept;

    // Next pre-roll slot, counting up (modulo 64 gives the ring slot).
    std::int32_t preRollTraceIndex() const noexcept { return preRollIndex_.load(std::memory_order_acquire); }
    // Copies the pre-roll ring oldest first; returns how many entries it holds.
    std::int32_t copyPreRoll(std::array<TraceEntry, kPreRollEntries>& out) const noexcept;

    std::uint32_t blockCounter() const noexcept { return blocks_; }

private:
    struct Slot {
        std::atomic<std::int64_t> position{-1};
        std::atomic<double> ppq{-1.0};
        std::atomic<std::uint8_t> flags{0};
        void store(const TraceEntry& e) noexcept;
        TraceEntry load() const noexcept;
    };

    std::uint32_t blocks_ = 0;  // audio thread only
    std::array<Slot, kTakeTraceEntries> takeTrace_{};
    std::atomic<std::int32_t> takeCount_{kTakeTraceEntries};
    std::array<Slot, kPreRollEntries> preRoll_{};
    std::atomic<std::int32_t> preRollIndex_{0};
};

}  // namespace ravelto::witnesses
