#pragma once

// A bounded ring of bytes between exactly one producer thread and exactly one
// consumer thread, neither of which ever waits: the storage under a queue of
// variable-length records, which the caller frames itself.
//
// Positions count bytes from the start and only grow; the byte at position p
// lives at p % capacity, so the capacity need not be a power of two. Equal
// positions mean empty, and all `capacity` bytes can be in use. A producer
// that finds the ring empty moves both positions to the start of the next
// lap: a ring drained as it fills keeps writing its first few pages, warm in
// the cache, instead of sweeping all of its memory.
//
// The storage is allocated, not zeroed: its pages are touched only when bytes
// go through them, or when the owner faults them in through storage(), so an
// idle ring costs no resident memory.
//
// Threads:
//   constructor / destructor,   any thread, with neither side running.
//   replaceIfEmpty
//   reserve, put, commit        the producer only; real-time safe (no lock,
//                               no allocation, no system call).
//   span, get, pieces, release  the consumer only; real-time safe.
//   writePosition, capacity,    any thread. The storage and the capacity
//   storage                     change only in replaceIfEmpty.
//
// One write is reserve, any number of puts at or after the reserved
// position, then commit, which makes everything before its end visible to
// the consumer at once. One read is span, get or pieces in place, then
// release of what was used.
//
// Either side may move from thread to thread between calls; two threads in
// one side at once are caught where role guards are on (RoleGuard.h). The
// producer is inside its side from a reserve that succeeds to its commit,
// so every such reserve must be followed by a commit.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "realtime/RoleGuard.h"

namespace ravelto::realtime {

class SpscByteRing {
public:
    // Default-initialised, not zeroed: bytes are read only where written.
    explicit SpscByteRing(std::uint64_t capacity)
        : storage_(new std::uint8_t[std::size_t(capacity)]), capacity_(capacity) {}

    SpscByteRing(const SpscByteRing&) = delete;
    SpscByteRing& operator=(const SpscByteRing&) = delete;

    // --- producer ---------------------------------------------------------
    // Where the next `bytes` go, in `at`; false when fewer than that are
    // free. Nothing is visible to the consumer before commit.
    bool reserve(std::size_t bytes, std::uint64_t& at) noexcept {
        // Entered here, left by commit: a second producer between the two
        // would write the same bytes.
        const bool entered = producer_.enter("SpscByteRing producer");
        const std::uint64_t cap = capacity_.load(std::memory_order_relaxed);
        std::uint64_t write = writePosition_.load(std::memory_order_relaxed);
        std::uint64_t read = readPosition_.load(std::memory_order_acquire);
        // A write that could never fit leaves the positions alone: moved to
        // the next lap without a commit, the read position would be ahead of
        // the write position for good.
        if (read == write && write % cap != 0 && bytes <= cap) {
            // Empty: start again at the first byte, the next lap. The
            // consumer has released everything and writes the read position
            // again only after something is committed; it may see the new
            // read position before the new write position, which span takes
            // as empty.
            write += cap - write % cap;
            read = write;
            readPosition_.store(read, std::memory_order_relaxed);
        }
        if (cap + read - write < bytes) {
            if (entered)
                producer_.leave();
            return false;
        }
        at = write;
        return true;
    }

    // Copies `length` bytes to position `at`, across the end if need be.
    void put(std::uint64_t at, const void* source, std::size_t length) noexcept {
        const RoleGuard::Scope inside(producer_, "SpscByteRing producer");
        const std::uint64_t cap = capacity_.load(std::memory_order_relaxed);
        const std::size_t offset = std::size_t(at % cap);
        const std::size_t first = std::min<std::size_t>(length, std::size_t(cap) - offset);
        std::memcpy(storage_.get() + offset, source, first);
        if (first < length)
            std::memcpy(storage_.get(), static_cast<const std::uint8_t*>(source) + first, length - first);
    }

    // Publishes every byte before `end`: the bytes written by put become
    // visible with the position (a release store).
    void commit(std::uint64_t end) noexcept {
        writePosition_.store(end, std::memory_order_release);
        if constexpr (RoleGuard::kEnabled)
            producer_.leave();  // entered by reserve
    }

    // --- consumer ---------------------------------------------------------
    struct Span {
        std::uint64_t read;
        std::uint64_t write;
        bool empty() const noexcept { return read == write; }
    };
    // The committed bytes, [read, write), both positions from the same side
    // of the producer's move of an empty ring to the next lap: it moves read
    // first, then write with what it commits. A span read across that move
    // is taken again, and a read position ahead of the write position is the
    // move half seen: the ring is empty.
    Span span() const noexcept {
        const RoleGuard::Scope inside(consumer_, "SpscByteRing consumer");
        for (;;) {
            const std::uint64_t read = readPosition_.load(std::memory_order_acquire);
            const std::uint64_t write = writePosition_.load(std::memory_order_acquire);
            if (readPosition_.load(std::memory_order_acquire) != read)
                continue;
            return {read, write < read ? read : write};
        }
    }

    // Copies `length` committed bytes from position `at`.
    void get(std::uint64_t at, void* target, std::size_t length) const noexcept {
        const RoleGuard::Scope inside(consumer_, "SpscByteRing consumer");
        const std::uint64_t cap = capacity_.load(std::memory_order_relaxed);
        const std::size_t offset = std::size_t(at % cap);
        const std::size_t first = std::min<std::size_t>(length, std::size_t(cap) - offset);
        std::memcpy(target, storage_.get() + offset, first);
        if (first < length)
            std::memcpy(static_cast<std::uint8_t*>(target) + first, storage_.get(), length - first);
    }

    // `length` committed bytes from position `at`, in place: one run, or two
    // where they cross the end of the storage (secondLength is 0 otherwise).
    struct Pieces {
        const std::uint8_t* first;
        std::size_t firstLength;
        const std::uint8_t* second;
        std::size_t secondLength;
    };
    Pieces pieces(std::uint64_t at, std::size_t length) const noexcept {
        const RoleGuard::Scope inside(consumer_, "SpscByteRing consumer");
        const std::uint64_t cap = capacity_.load(std::memory_order_relaxed);
        const std::size_t offset = std::size_t(at % cap);
        const std::size_t first = std::min<std::size_t>(length, std::size_t(cap) - offset);
        return {storage_.get() + offset, first, storage_.get(), length - first};
    }

    // Frees every byte before `end` for the producer (a release store: the
    // consumer is done with them before the producer can write there).
    void release(std::uint64_t end) noexcept {
        const RoleGuard::Scope inside(consumer_, "SpscByteRing consumer");
        readPosition_.store(end, std::memory_order_release);
    }

    // --- neither side running ---------------------------------------------
    // Swaps in `storage` of `capacity` bytes, both positions back at 0, when
    // nothing is queued; the old storage comes back in `storage`, for the
    // caller to free outside its locks. False, with nothing changed, when
    // bytes are queued.
    bool replaceIfEmpty(std::unique_ptr<std::uint8_t[]>& storage, std::uint64_t capacity) noexcept {
        if (readPosition_.load(std::memory_order_relaxed) != writePosition_.load(std::memory_order_relaxed))
            return false;
        storage_.swap(storage);
        capacity_.store(capacity, std::memory_order_relaxed);
        readPosition_.store(0, std::memory_order_relaxed);
        writePosition_.store(0, std::memory_order_relaxed);
        return true;
    }

    // --- any thread ---------------------------------------------------------
    std::uint64_t capacity() const noexcept { return capacity_.load(std::memory_order_relaxed); }
    std::uint64_t writePosition() const noexcept { return writePosition_.load(std::memory_order_acquire); }
    // For faulting pages in ahead of the producer; the bytes must not change.
    std::uint8_t* storage() const noexcept { return storage_.get(); }

private:
    std::unique_ptr<std::uint8_t[]> storage_;
    std::atomic<std::uint64_t> capacity_;
    std::atomic<std::uint64_t> readPosition_{0};   // written by the consumer (and by the producer's lap move)
    std::atomic<std::uint64_t> writePosition_{0};  // written by the producer
    [[no_unique_address]] RoleGuard producer_;
    [[no_unique_address]] mutable RoleGuard consumer_;
};

}  // namespace ravelto::realtime
