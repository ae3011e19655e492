#pragma once

// An immutable value shared from one writer thread with one reader thread
// that must never wait: the writer builds a new value, publishes it with one
// pointer swap, and frees the values it replaced only once the reader can no
// longer be looking at them. The reader takes the current value without a
// lock, an allocation or a system call.
//
// How the reader is kept safe: before using a value the reader announces it
// in a hazard slot and checks that it is still the published one (else it
// takes the newer one). The writer swaps first and then reads the hazard
// slot; a retired value that the reader announced stays retired until a
// later reclaim sees the slot moved on. Both sides use sequentially
// consistent operations, so either the writer sees the announcement or the
// reader sees the swap.
//
// Threads: publish/reclaim/current on one writer thread (the message
// thread); read on one reader thread (the audio thread). The reader's retry
// loop only turns again when the writer published in between, each time
// onto a newer value.

#include <atomic>
#include <memory>
#include <vector>

namespace ravelto::realtime {

template <class T>
class SnapshotCell {
public:
    explicit SnapshotCell(std::unique_ptr<const T> initial = std::make_unique<const T>())
        : published_(initial.release()) {}

    ~SnapshotCell() {
        delete published_.load();
        for (const T* old : retired_)
            delete old;
    }

    SnapshotCell(const SnapshotCell&) = delete;
    SnapshotCell& operator=(const SnapshotCell&) = delete;

    // Writer: the value the reader gets from now on. The replaced value is
    // freed here or by a later publish or reclaim, once the reader left it.
    // The writer may allocate; a failed allocation leaves the old value
    // published (and the new one freed by the caller's unique_ptr).
    void publish(std::unique_ptr<const T> next) {
        retired_.reserve(retired_.size() + 1);
        const T* old = published_.exchange(next.release(), std::memory_order_seq_cst);
        retired_.push_back(old);
        reclaim();
    }

    // Writer: frees every replaced value the reader is not looking at.
    // Returns how many are still held back.
    std::size_t reclaim() {
        const T* inUse = hazard_.load(std::memory_order_seq_cst);
        std::size_t kept = 0;
        for (const T* old : retired_) {
            if (old == inUse)
                retired_[kept++] = old;
            else
                delete old;
        }
        retired_.resize(kept);
        return kept;
    }

    // Writer: the value last published (never freed while it is current).
    const T& current() const noexcept { return *published_.load(std::memory_order_relaxed); }

    // Reader: holds the current value for the length of its scope.
    class Read {
    public:
        explicit Read(SnapshotCell& cell) noexcept : owner_(cell) {
            const T* value = owner_.published_.load(std::memory_order_seq_cst);
            for (;;) {
                owner_.hazard_.store(value, std::memory_order_seq_cst);
                const T* again = owner_.published_.load(std::memory_order_seq_cst);
                if (again == value)
                    break;
                value = again;
            }
            held_ = value;
        }
        ~Read() { owner_.hazard_.store(nullptr, std::memory_order_release); }
        Read(const Read&) = delete;
        Read& operator=(const Read&) = delete;

        const T& operator*() const noexcept { return *held_; }
        const T* operator->() const noexcept { return held_; }

    private:
        SnapshotCell& owner_;
        const T* held_ = nullptr;
    };

private:
    std::atomic<const T*> published_;
    std::atomic<const T*> hazard_{nullptr};
    std::vector<const T*> retired_;  // writer only
};

}  // namespace ravelto::realtime
