/*
 * Sends each bridge log line straight to the current sink or, on a thread that asked for deferral,
 * into a 64-slot ring shared by such threads. A flush empties the ring through the same sink
 * lookup, so a deferred line goes to whichever sink is set when it is written out. Lines that
 * found the ring full are only counted, and the flush reports the count after the lines it wrote.
 */
#include "bridge/BridgeLog.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "diagnostics/DebugLog.h"

namespace ravelto::bridge {
namespace {
std::atomic<BridgeLogSink> rvLogSink{nullptr};

thread_local bool tDeferring = false;

// Lines said on deferring threads. Producers (deferring threads only) and
// the consumer (a flush) each serialise among themselves with their own
// lock; the two sides meet only through the atomic positions.
class DeferredLines {
public:
    static constexpr std::size_t kSlots = 64;
    static constexpr std::size_t kLineBytes = 240;

    void push(const char* text) {
        std::lock_guard lock(producers_);
        const std::uint64_t head = written_.load(std::memory_order_relaxed);
        // Both positions only grow, so their difference is the number of unread lines: with 70
        // written and 6 taken, 64 wait and the ring is full. The acquire pairs with the release in
        // flush, so a slot is overwritten only after its line was written out.
        if (head - taken_.load(std::memory_order_acquire) >= kSlots) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        auto& slot = slots_[head % kSlots];
        std::strncpy(slot.data(), text, kLineBytes - 1);
        // strncpy adds no terminator when the text has 239 characters or more.
        slot[kLineBytes - 1] = '\0';
        written_.store(head + 1, std::memory_order_release);
    }

    template <class Write>
    void flush(Write write) {
        std::unique_lock lock(consumers_, std::try_to_lock);
        if (!lock.owns_lock())
            return;  // another flush is under way
        std::uint64_t tail = taken_.load(std::memory_order_relaxed);
        // Read once, so lines pushed during this flush wait for the next one and the loop stays
        // bounded.
        const std::uint64_t head = written_.load(std::memory_order_acquire);
        for (; tail != head; ++tail) {
            write(slots_[tail % kSlots].data());
            // Advanced only after the write, because the sink reads the line in place and a
            // producer may reuse the slot at once.
            taken_.store(tail + 1, std::memory_order_release);
        }
        if (const std::uint64_t lost = dropped_.exchange(0, std::memory_order_relaxed); lost != 0) {
            char line[96];
            std::snprintf(line, sizeof line, "BRIDGE: %llu log lines of the I/O thread dropped (ring full)",
                          static_cast<unsigned long long>(lost));
            write(line);
        }
    }

private:
    std::array<std::array<char, kLineBytes>, kSlots> slots_{};
    std::atomic<std::uint64_t> written_{0};
    std::atomic<std::uint64_t> taken_{0};
    std::atomic<std::uint64_t> dropped_{0};
    std::mutex producers_;
    std::mutex consumers_;
};

DeferredLines& deferredLines() {
    static DeferredLines lines;
    return lines;
}

void writeLine(const char* text) {
    const BridgeLogSink sink = rvLogSink.load(std::memory_order_acquire);
    if (sink != nullptr)
        sink(text);
    else
        raveltoLog(text);
}

}  // namespace

void bridgeLog(const char* text) {
    if (tDeferring)
        deferredLines().push(text);
    else
        writeLine(text);
}

void deferBridgeLogsOnThisThread() { tDeferring = true; }

void flushDeferredBridgeLogs() { deferredLines().flush(writeLine); }

BridgeLogSink setBridgeLogSink(BridgeLogSink sink) { return rvLogSink.exchange(sink, std::memory_order_acq_rel); }

}  // namespace ravelto::bridge
