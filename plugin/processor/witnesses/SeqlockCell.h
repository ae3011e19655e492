#pragma once

// One value written by a single thread (the audio thread) and read whole by
// any other thread without either side waiting. The stamp is odd while a
// write is under way and counts two per completed write; a reader keeps a
// copy only when the stamp was even and unchanged around it.
//
// The value is held as 64-bit atomic words, so a concurrent read is never a
// data race; the ordering comes from release stores and acquire loads on
// every word (plain moves on x86, no fences needed).

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace ravelto {

template <class T>
class SeqlockCell {
    static_assert(std::is_trivially_copyable_v<T>, "published values are copied word by word");
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "needs lock-free 64-bit atomics");

public:
    static constexpr std::size_t kWords = (sizeof(T) + 7) / 8;

    // Reads before the first write see a default-constructed value.
    SeqlockCell() noexcept {
        const T initial{};
        std::array<std::uint64_t, kWords> words{};
        std::memcpy(words.data(), &initial, sizeof(T));
        for (std::size_t i = 0; i < kWords; ++i) data[i].store(words[i], std::memory_order_relaxed);
    }

    // Writer side; one thread only.
    void publish(const T& value) noexcept {
        std::array<std::uint64_t, kWords> words{};
        std::memcpy(words.data(), &value, sizeof(T));
        const std::uint64_t s = stamp.load(std::memory_order_relaxed);
        stamp.store(s + 1, std::memory_order_relaxed);
        for (std::size_t i = 0; i < kWords; ++i) data[i].store(words[i], std::memory_order_release);
        stamp.store(s + 2, std::memory_order_release);
    }

    // Completed writes so far.
    std::uint64_t version() const noexcept { return stamp.load(std::memory_order_acquire) / 2; }

    // One attempt: true with a consistent copy in `out`. `versionAfter` is
    // the number of completed writes as read after the copy.
    bool tryRead(T& out, std::uint64_t& versionAfter) const noexcept {
        std::array<std::uint64_t, kWords> words{};
        const std::uint64_t before = stamp.load(std::memory_order_acquire);
        for (std::size_t i = 0; i < kWords; ++i) words[i] = data[i].load(std::memory_order_acquire);
        const std::uint64_t after = stamp.load(std::memory_order_acquire);
        versionAfter = after / 2;
        if (before != after || (before & 1u) != 0) return false;
        std::memcpy(static_cast<void*>(&out), words.data(), sizeof(T));
        return true;
    }

    // A few attempts; false when every one overlapped a write (the copy in
    // `out` is then the last, possibly mixed, one).
    bool read(T& out, std::uint64_t& versionAfter, int attempts = 4) const noexcept {
        for (int i = 0; i < attempts; ++i) {
            if (tryRead(out, versionAfter)) return true;
        }
        std::array<std::uint64_t, kWords> words{};
        for (std::size_t i = 0; i < kWords; ++i) words[i] = data[i].load(std::memory_order_acquire);
        std::memcpy(static_cast<void*>(&out), words.data(), sizeof(T));
        versionAfter = version();
        return false;
    }

private:
    std::atomic<std::uint64_t> stamp{0};
    std::array<std::atomic<std::uint64_t>, kWords> data{};
};

}  // namespace ravelto
