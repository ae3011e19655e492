#pragma once

// Flags shared between a socket client and one writer thread. The thread and
// the client each hold shared ownership, so either may outlive the other.

#include <atomic>
#include <climits>
#include <cstdint>

namespace ravelto {

struct WriterLife {
    std::atomic<bool> stop{false};
    // True from creation until the thread body has returned.
    std::atomic<bool> running{true};
    // Number of receive callbacks in progress; INT32_MIN-based once closed,
    // so that no new call can start.
    std::atomic<std::int32_t> callbackGate{0};

    static constexpr std::int32_t kGateClosed = INT32_MIN;

    // Writer side: true when the gate let this call in; every true must be
    // followed by leaveCallback().
    bool enterCallback() {
        if (callbackGate.fetch_add(1, std::memory_order_acq_rel) + 1 > 0)
            return true;
        callbackGate.fetch_sub(1, std::memory_order_acq_rel);
        return false;
    }
    void leaveCallback() { callbackGate.fetch_sub(1, std::memory_order_acq_rel); }

    // Teardown side: closes the gate when no call is in progress.
    bool tryCloseGate() {
        std::int32_t expected = 0;
        return callbackGate.compare_exchange_strong(expected, kGateClosed, std::memory_order_acq_rel);
    }
    // Closes the gate for new calls even while one is in progress: the count
    // of calls under way stays in the low part and drains as they return.
    void forceCloseGate() {
        std::int32_t value = callbackGate.load(std::memory_order_acquire);
        while (value >= 0 &&
               !callbackGate.compare_exchange_weak(value, value + kGateClosed, std::memory_order_acq_rel)) {
        }
    }
    bool gateClosed() const { return callbackGate.load(std::memory_order_acquire) < 0; }
    bool callbackInProgress() const {
        const std::int32_t value = callbackGate.load(std::memory_order_acquire);
        return value > 0 || (value < 0 && value != kGateClosed);
    }
};

}  // namespace ravelto
