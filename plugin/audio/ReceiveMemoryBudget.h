#pragma once

// The memory all collaborators' files of the process may hold, counted
// across every instance: a queued file lives in memory whole, and its size
// comes from outside, so without a bound a few announcements could take the
// host's memory.
//
// Every byte of decoded audio is charged here before it is allocated, while
// a file loads as well as while it is queued, and given back when the audio
// is freed (MemoryCharge). When a charge does not fit, files that have
// finished playing give their audio back first, the oldest first across
// every instance's queue (MemoryReleaser), until it fits; if it still does
// not, the load is refused and the queue stays as it was.
//
// Threads: charges and releases from any thread (atomics); releasers are
// registered, unregistered and called on the message thread (the registry
// has its own mutex, so an instance destroyed on a host's own thread waits
// for a release already running).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace ravelto::audio {

// A holder of files that have finished playing, which can let them go on
// request, oldest first. Orders compare across every holder of the process.
class MemoryReleaser {
public:
    virtual ~MemoryReleaser() = default;
    // The arrival order of its oldest finished file; 0 when it has none.
    virtual std::uint64_t oldestFinished() const = 0;
    // Lets that file go (its audio is freed once the audio thread has left it).
    virtual void releaseOldestFinished() = 0;
    // Frees what the audio thread has left since.
    virtual void reclaimReleased() = 0;
};

class ReceiveMemoryBudget {
public:
    // 2 GiB: one hour of stereo at 48 kHz is about 1.4 GB, and a session's
    // collaborators rarely have more than a few minutes queued per track.
    static constexpr std::size_t kDefaultLimitBytes = std::size_t(2048) << 20;

    // The process's budget, shared by every instance.
    static ReceiveMemoryBudget& process();

    explicit ReceiveMemoryBudget(std::size_t limitBytes) : limit_(limitBytes) {}
    ReceiveMemoryBudget(const ReceiveMemoryBudget&) = delete;
    ReceiveMemoryBudget& operator=(const ReceiveMemoryBudget&) = delete;

    // Takes `bytes` when they fit under the limit, having the releasers let
    // finished files go, oldest first, while they do not. False when they
    // still do not.
    bool charge(std::size_t bytes);
    void release(std::size_t bytes) noexcept;

    std::size_t held() const noexcept { return held_.load(std::memory_order_relaxed); }
    std::size_t limit() const noexcept { return limit_.load(std::memory_order_relaxed); }
    // Tests use a small budget to reach it.
    void setLimit(std::size_t bytes) noexcept { limit_.store(bytes, std::memory_order_relaxed); }

    void addReleaser(MemoryReleaser* releaser);
    void removeReleaser(MemoryReleaser* releaser);

private:
    bool tryTake(std::size_t bytes) noexcept;

    std::atomic<std::size_t> held_{0};
    std::atomic<std::size_t> limit_;
    std::mutex releasersMutex_;
    std::vector<MemoryReleaser*> releasers_;
};

// Bytes charged to a budget, given back when this goes (or shrinks).
class MemoryCharge {
public:
    MemoryCharge() = default;
    explicit MemoryCharge(ReceiveMemoryBudget& budget) : budget_(&budget) {}
    MemoryCharge(MemoryCharge&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) { other.bytes_ = 0; }
    MemoryCharge& operator=(MemoryCharge&& other) noexcept;
    MemoryCharge(const MemoryCharge&) = delete;
    MemoryCharge& operator=(const MemoryCharge&) = delete;
    ~MemoryCharge() { releaseAll(); }

    // False (and nothing more charged) when the budget has no room.
    bool grow(std::size_t bytes);
    void shrink(std::size_t bytes) noexcept;
    void releaseAll() noexcept;
    std::size_t bytes() const noexcept { return bytes_; }

private:
    ReceiveMemoryBudget* budget_ = nullptr;
    std::size_t bytes_ = 0;
};

}  // namespace ravelto::audio
