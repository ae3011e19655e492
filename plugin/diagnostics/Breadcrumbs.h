#pragma once

// The per-instance flight recorder: a lock-free ring of the last breadcrumbs,
// short fixed-size event records that any thread, the audio thread included,
// adds without blocking or allocating. Readers never wait for writers: a
// record being written while it is read is retried later or counted.
//
// Each slot carries a stamp that says which record it holds and whether that
// record is still being written (realtime::StampedSlot): a reader gets a
// whole record or none.

#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "realtime/StampedSlot.h"

namespace ravelto::diagnostics {

// Event numbers; the names in comments are how they are written out.
enum class CrumbKind : std::uint16_t {
    InstanceCreated = 1,    // "instance-created"
    InstanceDestroyed = 2,  // "instance-destroyed"
    Prepare = 3,            // "prepare"
    SampleRate = 4,         // "sample-rate"
    BlockSize = 5,          // "block-size"
    BlockOverDeclared = 6,  // "block-over-declared"
    TransportPlay = 7,      // "transport-play"
    TransportStop = 8,      // "transport-stop"
    RecordStart = 9,        // "record-start"
    RecordStop = 10,        // "record-stop"
    BridgeDialOk = 11,      // "bridge-dial-ok"
    BridgeDialFail = 12,    // "bridge-dial-fail"
    BridgeDrop = 13,        // "bridge-drop"
    Hello = 14,             // "hello"
    CloudOpen = 15,         // "cloud-open"
    CloudClosed = 16,       // "cloud-closed"
    AppStatus = 17,         // "app-status"
    StemDrop = 18,          // "stem-drop"
    SendDrop = 19,          // "send-drop"
    ReceiveMixSkip = 20,    // "receive-mix-skip"
    BridgeResync = 21,      // "bridge-resync"
    MonitorOverflow = 22,   // "monitor-overflow"
    BadFrame = 23,          // "bad-frame"
    RouteRefused = 24,      // "route-refused"
    CloudRefused = 25,      // "cloud-refused"
    ReceiveRefused = 26,    // "receive-refused"
};

enum class CrumbThread : std::uint8_t {
    Audio = 1,   // "audio"
    Msg = 2,     // "msg": the message thread
    Socket = 3,  // "socket": the bridge reactor thread
    Host = 4,    // "host": a host thread calling into the processor
};

enum class CrumbPhase : std::uint8_t {
    None = 0,       // ""
    Start = 1,      // "start"
    Ongoing = 2,    // "ongoing"
    End = 3,        // "end"
    WhileDown = 4,  // "while-down"
};

// A value that is not there.
inline constexpr std::int64_t kCrumbNone = INT64_MIN;

// "unknown", "?" and "" for numbers outside the tables.
const char* crumbKindName(std::uint16_t event);
const char* crumbThreadName(std::uint8_t thread);
const char* crumbPhaseName(std::uint8_t phase);

// Steady clock in nanoseconds, as breadcrumbs are stamped.
inline std::int64_t crumbSteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A record as read out.
struct CrumbEvent {
    std::uint64_t seq = 0;
    std::int64_t at = 0;
    std::uint16_t event = 0;
    std::uint8_t thread = 0;
    std::uint8_t phase = 0;
    std::int64_t a = kCrumbNone;
    std::int64_t b = kCrumbNone;
};

struct CrumbReadInfo {
    std::uint64_t head = 0;     // the ring's head when the read began
    std::uint64_t next = 0;     // where the next read should start
    std::uint64_t lost = 0;     // overwritten before they could be read, or changed while copied
    std::uint64_t skipped = 0;  // in flight, or never written (the writer was refused)
    bool capped = false;        // the output filled up
    bool held = false;          // stopped at a record in flight
};

// A reader's position, with the rule that a record in flight holds the
// reader for at most three reads.
struct CrumbCursor {
    std::uint64_t next = 0;
    std::int64_t heldAt = -1;
    std::int32_t heldCount = 0;
};

template <std::size_t Slots = 512>
class BreadcrumbRing {
public:
    static constexpr std::size_t kSlots = Slots;

    // One claimed slot between claim() and commit(); record() does both.
    struct Claim {
        std::size_t slot = 0;
        std::uint64_t sequence = 0;
    };

    // Wait-free, any thread: one fetch-and-add, one compare-and-swap and
    // release stores; no lock, no allocation, no system call but the clock. A record whose slot is busy or already
    // taken by a later record is dropped and counted in contended().
    void record(CrumbKind kind, CrumbThread thread, std::int64_t a, std::int64_t b) noexcept {
        record(kind, thread, CrumbPhase::None, a, b);
    }
    void record(CrumbKind kind, CrumbThread thread, CrumbPhase phase, std::int64_t a, std::int64_t b) noexcept {
        const std::int64_t now = crumbSteadyNowNs();
        Claim c;
        if (!claim(c))
            return;
        commit(c, now, codeOf(std::uint16_t(kind), std::uint8_t(thread), std::uint8_t(phase)), a, b);
    }

    bool claim(Claim& out) noexcept {
        const std::uint64_t s = headCounter_.fetch_add(1, std::memory_order_relaxed);
        if (!slots_[s % Slots].claim(s)) {
            contendedCounter_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        out.slot = s % Slots;
        out.sequence = s;
        return true;
    }

    void commit(const Claim& c, std::int64_t at, std::uint32_t code, std::int64_t a, std::int64_t b) noexcept {
        slots_[c.slot].commit(c.sequence, Record{at, code, 0, a, b});
    }

    static std::uint32_t codeOf(std::uint16_t event, std::uint8_t thread, std::uint8_t phase) {
        return std::uint32_t(event) | (std::uint32_t(thread) << 16) | (std::uint32_t(phase) << 24);
    }

    // Copies the records from sequence number `since` up to the head into
    // `out` (room for Slots events), oldest first; returns how many.
    std::size_t readSince(std::uint64_t since, CrumbEvent* out, CrumbReadInfo& info,
                          bool stopAtInFlight) const noexcept {
        info = CrumbReadInfo{};
        const std::uint64_t head = headCounter_.load(std::memory_order_acquire);
        info.head = head;
        const std::uint64_t oldest = head >= Slots ? head - Slots : 0;
        std::uint64_t start = since < head ? since : head;
        if (start < oldest) {
            info.lost += oldest - start;
            start = oldest;
        }
        std::size_t copied = 0;
        for (std::uint64_t i = start; i < head; ++i) {
            if (copied >= Slots) {
                info.capped = true;
                info.next = i;
                return copied;
            }
            Record r;
            const auto read = slots_[i % Slots].tryRead(i, r);
            if (read == Slot::Read::Copied) {
                CrumbEvent e;
                e.seq = i;
                e.at = r.at;
                e.event = std::uint16_t(r.code & 0xFFFFu);
                e.thread = std::uint8_t((r.code >> 16) & 0xFFu);
                e.phase = std::uint8_t(r.code >> 24);
                e.a = r.a;
                e.b = r.b;
                out[copied++] = e;
            } else if (read == Slot::Read::Lost) {
                ++info.lost;  // overwritten by a later record, or taken by one while we copied
            } else if (stopAtInFlight) {
                info.held = true;
                info.next = i;
                return copied;
            } else {
                ++info.skipped;  // in flight, or its writer was refused
            }
        }
        info.next = head;
        return copied;
    }

    // The read of a cursor (log flush, delta reports): stops at a record in
    // flight unless the cursor has already been held three times there.
    std::size_t readWithCursor(CrumbCursor& cursor, CrumbEvent* out, CrumbReadInfo& info) const noexcept {
        const bool passOver = cursor.heldCount >= 3 && cursor.heldAt == std::int64_t(cursor.next);
        const std::size_t n = readSince(cursor.next, out, info, !passOver);
        if (info.held) {
            if (cursor.heldAt == std::int64_t(info.next)) {
                ++cursor.heldCount;
            } else {
                cursor.heldAt = std::int64_t(info.next);
                cursor.heldCount = 1;
            }
        } else {
            cursor.heldAt = -1;
            cursor.heldCount = 0;
        }
        cursor.next = info.next;
        return n;
    }

    std::uint64_t head() const noexcept { return headCounter_.load(std::memory_order_acquire); }
    std::uint64_t contended() const noexcept { return contendedCounter_.load(std::memory_order_relaxed); }

    // 12 characters naming this ring (this instance's lifetime) in the output.
    void setId(std::string_view text) noexcept {
        const std::size_t n = text.size() < kIdLength ? text.size() : kIdLength;
        std::memcpy(ringId_.data(), text.data(), n);
        ringId_[n] = '\0';
    }
    const char* id() const noexcept { return ringId_.data(); }

    static constexpr std::size_t kIdLength = 12;

private:
    struct Record {
        std::int64_t at = 0;
        std::uint32_t code = 0;
        std::uint32_t unused = 0;  // no padding: every byte of a record is written
        std::int64_t a = 0;
        std::int64_t b = 0;
    };
    using Slot = realtime::StampedSlot<Record>;

    std::array<Slot, Slots> slots_{};
    std::atomic<std::uint64_t> headCounter_{0};
    std::atomic<std::uint64_t> contendedCounter_{0};
    std::array<char, kIdLength + 1> ringId_{};
};

}  // namespace ravelto::diagnostics
