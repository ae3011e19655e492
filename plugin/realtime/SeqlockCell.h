#pragma once

// One small value published whole by a writer and read whole by any other
// thread, neither side waiting for the other.
//
// The stamp is odd while a write is under way and grows by two per completed
// write; a reader keeps a copy only when the stamp was even and unchanged
// around it. The value is held as 64-bit atomic words, so a read that overlaps
// a write is never a data race: it is noticed and retried. Release stores and
// acquire loads on every word give the ordering (plain moves on x86).
//
// Two flavours share the read side:
//   SeqlockCell<T>        exactly one writing thread at a time (publish);
//   SharedSeqlockCell<T>  several writing threads (tryUpdate): a writer that
//                         finds another write under way gives up at once and
//                         is counted, so a real-time writer never waits.
//
// Threads:
//   publish / tryUpdate   the writer(s) named above; real-time safe (no lock,
//                         no allocation, no system call). The one writer of
//                         a SeqlockCell may move from thread to thread
//                         between calls; two threads in publish at once are
//                         caught where role guards are on (RoleGuard.h).
//   tryRead / read        any thread, any number; real-time safe. A reader
//                         never delays a writer.
//   version               any thread.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "realtime/RoleGuard.h"

namespace ravelto::realtime {

namespace detail {

template <class T>
class SeqlockWords {
    static_assert(std::is_trivially_copyable_v<T>, "published values are copied word by word");
    static_assert(std::is_default_constructible_v<T>, "reads before the first write see T{}");
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "needs lock-free 64-bit atomics");

public:
    static constexpr std::size_t kWords = (sizeof(T) + 7) / 8;

    // Reads before the first write see a value-initialised T.
    SeqlockWords() noexcept { storeWords(T{}, std::memory_order_relaxed); }

    SeqlockWords(const SeqlockWords&) = delete;
    SeqlockWords& operator=(const SeqlockWords&) = delete;

    // Completed writes so far.
    std::uint64_t version() const noexcept { return stamp_.load(std::memory_order_acquire) / 2; }

    // One attempt: true with a consistent copy in `out` (left untouched
    // otherwise). `versionAfter` is the number of completed writes as read
    // after the copy.
    bool tryRead(T& out, std::uint64_t& versionAfter) const noexcept {
        std::array<std::uint64_t, kWords> words{};
        const std::uint64_t before = stamp_.load(std::memory_order_acquire);
        for (std::size_t i = 0; i < kWords; ++i)
            words[i] = data_[i].load(std::memory_order_acquire);
        const std::uint64_t after = stamp_.load(std::memory_order_acquire);
        versionAfter = after / 2;
        if (before != after || (before & 1u) != 0)
            return false;
        std::memcpy(static_cast<void*>(&out), words.data(), sizeof(T));
        return true;
    }

    bool tryRead(T& out) const noexcept {
        std::uint64_t ignored = 0;
        return tryRead(out, ignored);
    }

    // Up to `attempts` tries; false when every one overlapped a write. The
    // copy in `out` is then the last, possibly mixed, one: callers that must
    // not see a mixed value use tryRead.
    bool read(T& out, std::uint64_t& versionAfter, int attempts = 4) const noexcept {
        for (int i = 0; i < attempts; ++i) {
            if (tryRead(out, versionAfter))
                return true;
        }
        std::array<std::uint64_t, kWords> words{};
        for (std::size_t i = 0; i < kWords; ++i)
            words[i] = data_[i].load(std::memory_order_acquire);
        std::memcpy(static_cast<void*>(&out), words.data(), sizeof(T));
        versionAfter = version();
        return false;
    }

protected:
    ~SeqlockWords() = default;

    // The caller owns the write (the stamp is odd and it made it so).
    void storeWords(const T& value, std::memory_order order) noexcept {
        std::array<std::uint64_t, kWords> words{};
        std::memcpy(words.data(), &value, sizeof(T));
        for (std::size_t i = 0; i < kWords; ++i)
            data_[i].store(words[i], order);
    }

    // Only for the owner of the write, which sees its own and its
    // predecessors' words.
    T loadWordsOwned() const noexcept {
        std::array<std::uint64_t, kWords> words{};
        for (std::size_t i = 0; i < kWords; ++i)
            words[i] = data_[i].load(std::memory_order_relaxed);
        T value;
        std::memcpy(static_cast<void*>(&value), words.data(), sizeof(T));
        return value;
    }

    std::atomic<std::uint64_t> stamp_{0};
    std::array<std::atomic<std::uint64_t>, kWords> data_{};
};

}  // namespace detail

template <class T>
class SeqlockCell : public detail::SeqlockWords<T> {
public:
    // The single writer. The stamp is odd from the first word to the last;
    // release stores mean a reader that sees any new word also sees the odd
    // stamp on its second look.
    void publish(const T& value) noexcept {
        const RoleGuard::Scope inside(writer_, "SeqlockCell writer");
        const std::uint64_t s = this->stamp_.load(std::memory_order_relaxed);
        this->stamp_.store(s + 1, std::memory_order_relaxed);
        this->storeWords(value, std::memory_order_release);
        this->stamp_.store(s + 2, std::memory_order_release);
    }

private:
    [[no_unique_address]] RoleGuard writer_;
};

template <class T>
class SharedSeqlockCell : public detail::SeqlockWords<T> {
public:
    // Any writer: claims the write by turning an even stamp odd, then calls
    // modify(T&) on the current value and publishes the result. False, with
    // nothing written and the refusal counted, when another write is under
    // way; it never waits. `modify` runs on the caller's thread while the
    // write is claimed: it must be short, must not throw, and must obey that
    // thread's rules (no allocation on the audio thread).
    template <class Modify>
    bool tryUpdate(Modify&& modify) noexcept {
        std::uint64_t s = this->stamp_.load(std::memory_order_relaxed);
        if ((s & 1u) != 0 ||
            !this->stamp_.compare_exchange_strong(s, s + 1, std::memory_order_acq_rel, std::memory_order_relaxed)) {
            refused_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        // The acquire above pairs with the previous writer's final release,
        // so its words are the ones loaded here.
        T value = this->loadWordsOwned();
        std::forward<Modify>(modify)(value);
        this->storeWords(value, std::memory_order_release);
        this->stamp_.store(s + 2, std::memory_order_release);
        return true;
    }

    // Replaces the whole value; same rules as tryUpdate.
    bool tryPublish(const T& value) noexcept {
        return tryUpdate([&value](T& current) noexcept { current = value; });
    }

    // Writes given up because another was under way.
    std::uint64_t refusedWrites() const noexcept { return refused_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> refused_{0};
};

}  // namespace ravelto::realtime

namespace ravelto {
using realtime::SeqlockCell;
using realtime::SharedSeqlockCell;
}  // namespace ravelto
