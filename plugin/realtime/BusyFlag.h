#pragma once

// A try-only flag that turns overlapping entries into refusals: whoever finds
// it already claimed gets false at once and decides what a refusal means
// (count it, drop the work). Nobody ever waits on it, which is what lets the
// audio thread guard a section that another thread may also enter.
//
// Threads: any thread may tryClaim; only the thread that claimed releases.
// Real-time safe: one exchange, one store.
//
// The claim is an acquire and the release a release, so whatever the last
// holder wrote inside its section is seen by the next holder.

#include <atomic>

namespace ravelto::realtime {

class BusyFlag {
public:
    // True when this caller now holds the flag.
    [[nodiscard]] bool tryClaim() noexcept { return !busy_.exchange(true, std::memory_order_acquire); }
    void release() noexcept { busy_.store(false, std::memory_order_release); }

    // Any thread; a snapshot.
    bool isClaimed() const noexcept { return busy_.load(std::memory_order_relaxed); }

    // Holds the flag for a scope when the claim succeeded.
    class Claim {
    public:
        explicit Claim(BusyFlag& flag) noexcept : owner_(flag.tryClaim() ? &flag : nullptr) {}
        ~Claim() {
            if (owner_ != nullptr)
                owner_->release();
        }
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        explicit operator bool() const noexcept { return owner_ != nullptr; }

    private:
        BusyFlag* owner_;
    };

private:
    std::atomic<bool> busy_{false};
};

}  // namespace ravelto::realtime
