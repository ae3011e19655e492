#pragma once

// A bounded ring of trivially copyable items between exactly one producer
// thread and exactly one consumer thread, neither of which ever waits.
//
// The capacity is a power of two; one slot is always left free so that equal
// indices mean empty, so the ring holds at most capacity - 1 items. Storage is
// allocated once, in the constructor; nothing else allocates.
//
// Threads:
//   constructor / destructor      any thread, with no producer or consumer
//                                 running.
//   freeSpace, write, writable,   the producer only; real-time safe.
//   commit
//   available, read, readable,    the consumer only; real-time safe.
//   consume, discardAll
//   size                          any thread; a snapshot that may be stale
//                                 by the time it returns.
//
// The two-part views (writable / readable) let a caller fill or use items in
// place, which is how an audio consumer mixes straight out of the ring.
//
// Either side may move from thread to thread between calls; two threads in
// one side at once are caught where role guards are on (RoleGuard.h).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

#include "realtime/RoleGuard.h"

namespace ravelto::realtime {

template <class T>
class SpscRing {
    static_assert(std::is_trivially_copyable_v<T>, "items are copied as bytes");

public:
    // A run of items, split in two where it crosses the end of the storage.
    template <class Item>
    struct Span {
        Item* first = nullptr;
        std::size_t firstCount = 0;
        Item* second = nullptr;
        std::size_t secondCount = 0;
        std::size_t size() const noexcept { return firstCount + secondCount; }
        Item& operator[](std::size_t i) const noexcept { return i < firstCount ? first[i] : second[i - firstCount]; }
    };

    // `capacity` is rounded up to a power of two, at least 2. The storage
    // starts value-initialised (zeros for numbers).
    explicit SpscRing(std::size_t capacity)
        : size_(roundUp(capacity)), mask_(size_ - 1), slots_(std::make_unique<T[]>(size_)) {}

    SpscRing(const SpscRing&) = delete;
    SpscRing& operator=(const SpscRing&) = delete;

    static constexpr std::size_t roundUp(std::size_t capacity) noexcept {
        std::size_t size = 2;
        while (size < capacity)
            size *= 2;
        return size;
    }

    std::size_t capacity() const noexcept { return size_; }
    std::size_t maxItems() const noexcept { return size_ - 1; }

    // --- producer ---------------------------------------------------------
    std::size_t freeSpace() const noexcept {
        const RoleGuard::Scope inside(producer_, "SpscRing producer");
        const std::size_t w = writeIndex_.load(std::memory_order_relaxed);
        const std::size_t r = readIndex_.load(std::memory_order_acquire);
        return size_ - 1 - ((w - r) & mask_);
    }

    // Room for up to `count` items, in place; nothing is visible to the
    // consumer until commit.
    Span<T> writable(std::size_t count) noexcept {
        const RoleGuard::Scope inside(producer_, "SpscRing producer");
        const std::size_t space = freeSpace();
        return spanAt(writeIndex_.load(std::memory_order_relaxed), count < space ? count : space);
    }

    // Publishes `count` items filled through writable (count <= its size).
    void commit(std::size_t count) noexcept {
        const RoleGuard::Scope inside(producer_, "SpscRing producer");
        const std::size_t w = writeIndex_.load(std::memory_order_relaxed);
        writeIndex_.store((w + count) & mask_, std::memory_order_release);
    }

    // Copies in as many of `count` items as fit; returns how many did.
    std::size_t write(const T* items, std::size_t count) noexcept {
        const RoleGuard::Scope inside(producer_, "SpscRing producer");
        const Span<T> room = writable(count);
        if (room.firstCount != 0)
            std::memcpy(static_cast<void*>(room.first), items, room.firstCount * sizeof(T));
        if (room.secondCount != 0)
            std::memcpy(static_cast<void*>(room.second), items + room.firstCount, room.secondCount * sizeof(T));
        commit(room.size());
        return room.size();
    }

    // --- consumer ---------------------------------------------------------
    std::size_t available() const noexcept {
        const RoleGuard::Scope inside(consumer_, "SpscRing consumer");
        const std::size_t w = writeIndex_.load(std::memory_order_acquire);
        const std::size_t r = readIndex_.load(std::memory_order_relaxed);
        return (w - r) & mask_;
    }

    // Up to `count` of the oldest items, in place; they stay queued until
    // consume.
    Span<const T> readable(std::size_t count) const noexcept {
        const RoleGuard::Scope inside(consumer_, "SpscRing consumer");
        const std::size_t have = available();
        return constSpanAt(readIndex_.load(std::memory_order_relaxed), count < have ? count : have);
    }

    // Frees `count` items seen through readable (count <= its size).
    void consume(std::size_t count) noexcept {
        const RoleGuard::Scope inside(consumer_, "SpscRing consumer");
        const std::size_t r = readIndex_.load(std::memory_order_relaxed);
        readIndex_.store((r + count) & mask_, std::memory_order_release);
    }

    // Copies out and frees up to `count` items; returns how many.
    std::size_t read(T* out, std::size_t count) noexcept {
        const RoleGuard::Scope inside(consumer_, "SpscRing consumer");
        const Span<const T> items = readable(count);
        if (items.firstCount != 0)
            std::memcpy(static_cast<void*>(out), items.first, items.firstCount * sizeof(T));
        if (items.secondCount != 0)
            std::memcpy(static_cast<void*>(out + items.firstCount), items.second, items.secondCount * sizeof(T));
        consume(items.size());
        return items.size();
    }

    // Drops everything queued so far.
    void discardAll() noexcept {
        const RoleGuard::Scope inside(consumer_, "SpscRing consumer");
        readIndex_.store(writeIndex_.load(std::memory_order_acquire), std::memory_order_release);
    }

    // --- any thread ---------------------------------------------------------
    std::size_t size() const noexcept {
        return (writeIndex_.load(std::memory_order_acquire) - readIndex_.load(std::memory_order_acquire)) & mask_;
    }

private:
    Span<T> spanAt(std::size_t index, std::size_t count) noexcept {
        const std::size_t straight = size_ - index;
        if (count <= straight)
            return {slots_.get() + index, count, nullptr, 0};
        return {slots_.get() + index, straight, slots_.get(), count - straight};
    }
    Span<const T> constSpanAt(std::size_t index, std::size_t count) const noexcept {
        const std::size_t straight = size_ - index;
        if (count <= straight)
            return {slots_.get() + index, count, nullptr, 0};
        return {slots_.get() + index, straight, slots_.get(), count - straight};
    }

    const std::size_t size_;
    const std::size_t mask_;
    std::unique_ptr<T[]> slots_;
    // Each index on its own cache line, so the two sides do not slow each
    // other down by writing next to what the other reads.
    alignas(64) std::atomic<std::size_t> readIndex_{0};   // written by the consumer
    alignas(64) std::atomic<std::size_t> writeIndex_{0};  // written by the producer
    [[no_unique_address]] mutable RoleGuard producer_;
    [[no_unique_address]] mutable RoleGuard consumer_;
};

}  // namespace ravelto::realtime
