/*
 * Counts charged bytes in an atomic and makes room by having registered releasers drop finished
 * files. A charge tries the counter alone first, and takes the registry mutex only when the bytes
 * do not fit. MemoryCharge remembers what it took from its budget, so the same amount goes back.
 */
#include "audio/ReceiveMemoryBudget.h"

#include <algorithm>

namespace ravelto::audio {

ReceiveMemoryBudget& ReceiveMemoryBudget::process() {
    // Never destroyed: instances torn down at exit may still give memory back.
    static auto* budget = new ReceiveMemoryBudget(kDefaultLimitBytes);
    return *budget;
}

bool ReceiveMemoryBudget::tryTake(std::size_t bytes) noexcept {
    std::size_t now = held_.load(std::memory_order_relaxed);
    for (;;) {
        const std::size_t limit = limit_.load(std::memory_order_relaxed);
        // Tested by subtraction so that no sum can wrap; bytes > limit comes first because limit -
        // bytes would wrap otherwise. With a limit of 100 and 70 held, 30 fits and 31 does not (70
        // > 69).
        if (bytes > limit || now > limit - bytes)
            return false;
        // A failed exchange reloads `now`, so the next pass tests the current count.
        if (held_.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed))
            return true;
    }
}

bool ReceiveMemoryBudget::charge(std::size_t bytes) {
    if (bytes == 0 || tryTake(bytes))
        return true;
    // Held while releasers are called, so they must not register or unregister from those calls:
    // the mutex is not recursive. Giving bytes back touches only the atomic.
    std::lock_guard lock(releasersMutex_);
    for (;;) {
        MemoryReleaser* oldest = nullptr;
        std::uint64_t oldestOrder = 0;
        for (MemoryReleaser* releaser : releasers_) {
            const std::uint64_t order = releaser->oldestFinished();
            if (order != 0 && (oldest == nullptr || order < oldestOrder)) {
                oldest = releaser;
                oldestOrder = order;
            }
        }
        if (oldest == nullptr)
            break;
        oldest->releaseOldestFinished();
        if (tryTake(bytes))
            return true;
    }
    // A list the audio thread was reading at the moment of a release frees
    // its files once it has moved on (a block is microseconds).
    for (MemoryReleaser* releaser : releasers_)
        releaser->reclaimReleased();
    return tryTake(bytes);
}

void ReceiveMemoryBudget::release(std::size_t bytes) noexcept { held_.fetch_sub(bytes, std::memory_order_relaxed); }

void ReceiveMemoryBudget::addReleaser(MemoryReleaser* releaser) {
    std::lock_guard lock(releasersMutex_);
    releasers_.push_back(releaser);
}

void ReceiveMemoryBudget::removeReleaser(MemoryReleaser* releaser) {
    std::lock_guard lock(releasersMutex_);
    releasers_.erase(std::remove(releasers_.begin(), releasers_.end(), releaser), releasers_.end());
}

MemoryCharge& MemoryCharge::operator=(MemoryCharge&& other) noexcept {
    if (this != &other) {
        releaseAll();
        budget_ = other.budget_;
        bytes_ = other.bytes_;
        other.bytes_ = 0;
    }
    return *this;
}

bool MemoryCharge::grow(std::size_t bytes) {
    if (budget_ == nullptr || !budget_->charge(bytes))
        return false;
    bytes_ += bytes;
    return true;
}

void MemoryCharge::shrink(std::size_t bytes) noexcept {
    // Clamped so that this charge never gives back more than it took, which would wrap the shared
    // count.
    bytes = std::min(bytes, bytes_);
    if (budget_ != nullptr)
        budget_->release(bytes);
    bytes_ -= bytes;
}

void MemoryCharge::releaseAll() noexcept { shrink(bytes_); }

}  // namespace ravelto::audio
