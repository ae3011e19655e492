#pragma once

// One slot of a ring of numbered records that any number of threads write and
// read without waiting: a writer claims the slot for its record's sequence
// number, fills it and publishes it; a reader asks for the record of one
// sequence number and gets either a whole copy or nothing.
//
// The stamp says who has the slot: 0 never written, 2s + 3 while the record
// of sequence number s is written, 2s + 2 once it is committed. A writer
// claims the slot by turning an even stamp of an older record odd; a reader
// copies only when the stamp is the committed stamp of the record it wants,
// and keeps the copy only when the stamp is unchanged afterwards. The value
// is held as 64-bit atomic words, so a read that overlaps a write is never a
// data race: it is noticed and reported as lost.
//
// Threads:
//   claim, commit   any thread, any number: the one whose claim succeeded
//                   commits. Real-time safe (one compare-and-swap, release
//                   stores; no lock, no allocation, no system call).
//   tryRead         any thread, any number; real-time safe. A reader never
//                   delays a writer.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace ravelto::realtime {

template <class T>
class StampedSlot {
    static_assert(std::is_trivially_copyable_v<T>, "records are copied word by word");
    static_assert(std::is_default_constructible_v<T>, "records are read into a T");
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "needs lock-free 64-bit atomics");

public:
    static constexpr std::size_t kWords = (sizeof(T) + 7) / 8;

    static constexpr std::uint64_t committedStamp(std::uint64_t sequence) noexcept { return 2 * sequence + 2; }

    // Takes the slot for the record `sequence`. False, with nothing changed,
    // when another record is being written into it or a later record already
    // has it: that record is dropped, never waited for.
    bool claim(std::uint64_t sequence) noexcept {
        const std::uint64_t committed = committedStamp(sequence);
        std::uint64_t seen = stamp_.load(std::memory_order_relaxed);
        // The acquire pairs with the previous writer's commit, so its words
        // are all written before this one's.
        return (seen & 1u) == 0 && seen < committed &&
               stamp_.compare_exchange_strong(seen, committed + 1, std::memory_order_acquire,
                                              std::memory_order_relaxed);
    }

    // The claimer of `sequence`: writes the record and commits it. Release
    // stores: a reader that sees any new word also sees the odd stamp that
    // came before it, so its second look at the stamp fails.
    void commit(std::uint64_t sequence, const T& record) noexcept {
        std::array<std::uint64_t, kWords> words{};
        std::memcpy(words.data(), &record, sizeof(T));
        for (std::size_t i = 0; i < kWords; ++i)
            words_[i].store(words[i], std::memory_order_release);
        stamp_.store(committedStamp(sequence), std::memory_order_release);
    }

    enum class Read {
        Copied,   // `out` holds the whole record
        Lost,     // a later record has the slot, or took it while it was copied
        Pending,  // being written, or never written (its writer was refused)
    };
    // A copy of the record `sequence`; `out` is changed only when Copied.
    Read tryRead(std::uint64_t sequence, T& out) const noexcept {
        const std::uint64_t committed = committedStamp(sequence);
        const std::uint64_t stamp = stamp_.load(std::memory_order_acquire);
        if (stamp == committed) {
            std::array<std::uint64_t, kWords> words{};
            for (std::size_t i = 0; i < kWords; ++i)
                words[i] = words_[i].load(std::memory_order_acquire);
            // Kept after the acquire loads above: it cannot be read first.
            if (stamp_.load(std::memory_order_relaxed) != committed)
                return Read::Lost;
            std::memcpy(static_cast<void*>(&out), words.data(), sizeof(T));
            return Read::Copied;
        }
        if ((stamp & ~std::uint64_t(1)) > committed)
            return Read::Lost;
        return Read::Pending;
    }

private:
    std::atomic<std::uint64_t> stamp_{0};
    std::array<std::atomic<std::uint64_t>, kWords> words_{};
};

}  // namespace ravelto::realtime
