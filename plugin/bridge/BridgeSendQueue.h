#pragma once

// The two outgoing lanes of one bridge connection.
//
// Control lane: 64 slots (63 usable) of JSON frames, many producers under a
// mutex, one consumer (the reactor) that reads the indices without it.
// Stem lane: one byte ring of records (16-byte header: length, generation,
// order stamp; then the frame), filled by the audio thread without waiting:
// a busy flag turns overlapping pushes into a counted refusal. A lane found
// empty starts again at its first byte, so while the reactor keeps up the
// audio goes through a few pages that stay warm in the cache.
// Every frame of both lanes takes a stamp from one order counter, so the
// writer sends them in the order they were queued.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "bridge/SendPiece.h"
#include "realtime/BusyFlag.h"
#include "realtime/SpscByteRing.h"

namespace ravelto::bridge {

class BridgeSendQueue {
public:
    static constexpr std::size_t kControlSlots = 64;
    static constexpr std::size_t kStemRecordHeader = 16;
    // Control slots whose storage grew past this are freed after sending.
    static constexpr std::size_t kKeptSlotStorage = 4096;

    // Frames offered per gathered write by drainBatch.
    static constexpr std::size_t kMaxBatchFrames = 256;

    // 10,199,040 bytes: 24 s at 48 kHz. The ring is not zero-filled: its
    // pages are touched only when audio flows through them, so an idle
    // instance costs no resident memory for it.
    BridgeSendQueue();
    explicit BridgeSendQueue(std::uint64_t stemCapacity);

    BridgeSendQueue(const BridgeSendQueue&) = delete;
    BridgeSendQueue& operator=(const BridgeSendQueue&) = delete;

    // --- producers --------------------------------------------------------
    // False when the lane is full (63 frames queued).
    bool pushControl(const void* data, std::size_t length, std::uint32_t generation);

    enum class StemPush { Queued, TooLarge, Busy, Full };
    // Audio thread: one exchange, a bounds check, copies into preallocated
    // memory. No lock, no allocation, no system call.
    StemPush pushStem(const void* data, std::size_t length, std::uint32_t generation);

    // Replaces the stem ring with one of `newCapacity` bytes when it holds no
    // record and no push is under way. True when the lane has that size now
    // ("sized"), false when the old ring was kept ("kept (holding audio)").
    bool resizeStemLane(std::uint64_t newCapacity);

    // --- observers (any thread) -------------------------------------------
    std::size_t controlCount() const;
    std::uint64_t stemRecordCount() const;
    std::size_t queuedCount() const { return controlCount() + std::size_t(stemRecordCount()); }
    std::uint64_t stemCapacity() const { return stemRing_.capacity(); }
    std::uint64_t stemContention() const { return contention_.load(std::memory_order_relaxed); }

    // --- consumer (the reactor thread), which never waits ----------------
    class BatchSink {
    public:
        virtual ~BatchSink() = default;
        // Offers the pieces, in order, to the socket in one gathered write;
        // returns the bytes it took (fewer, or 0, when it is full), or -1
        // when the connection failed.
        virtual long sendPieces(const SendPiece* pieces, std::size_t count) = 0;
        // Called for each stem frame once all of it has gone out.
        virtual void stemSent(const std::uint8_t* /*frame*/, std::size_t /*length*/) {}
    };
    struct BatchResult {
        std::size_t sent = 0;   // frames that went out whole
        std::size_t stale = 0;  // frames of an earlier connection, discarded
        std::size_t offered = 0;
        std::size_t taken = 0;
        bool failed = false;
    };
    // Handles at most kMaxBatchFrames of the items present on entry, in
    // order-stamp order, offered in one gathered write. Frames of another
    // generation than `currentGeneration` are sent when they are AUS frames
    // and discarded otherwise. A frame the socket took only part of
    // stays at the head and is continued, from where it stopped, by the next
    // call, before anything else.
    // With `stems` false only control frames go out, ahead of stem frames
    // queued before them: a new connection's hello while its audio waits
    // for the companion's answer.
    BatchResult drainBatch(std::uint32_t currentGeneration, BatchSink& sink, bool stems = true);
    // A new connection sends a half-sent head frame again from its start.
    void restartPartialFrame();
    // A frame went out only in part: its rest must follow before anything else.
    bool midFrame();

    // The ring is not zero-filled, so the first write to each of its pages
    // would fault on the audio thread. Once audio flows, the consumer keeps
    // the pages up to `aheadBytes` past the write position faulted in,
    // through `populate`, in slices of at least kPopulateSlice bytes, until
    // the whole ring has been; an instance that never streams is never
    // touched. `populate` must not change the bytes and must cover every
    // page the stretch touches, partial ones at either end included.
    static constexpr std::size_t kPopulateSlice = 64 * 1024;
    // How far ahead of the audio thread the pages are kept faulted in:
    // about 2.7 s of stereo audio at 48 kHz.
    static constexpr std::size_t kPopulateAheadBytes = 1 << 20;
    using PopulatePages = void (*)(void* start, std::size_t length);
    void populateAhead(std::size_t aheadBytes, PopulatePages populate);
    // A lane that is drained as it fills stays on its first pages, and the
    // rest would first be written by the audio thread while a lost
    // connection lets audio pile up. Once audio flows, the consumer faults
    // the rest in, `bytes` more per call, past what is already.
    void populateMore(std::size_t bytes, PopulatePages populate);

private:
    struct ControlSlot {
        std::vector<std::uint8_t> bytes;
        std::uint32_t generation = 0;
        std::uint64_t order = 0;
    };
    struct RecordHeader {
        std::uint32_t length;
        std::uint32_t generation;
        std::uint64_t order;
    };

    RecordHeader peekStemHeader(std::uint64_t position) const;

    // Stem lane: the audio thread is the ring's producer (one at a time,
    // through the busy flag), the drain its consumer (under the drain
    // mutex). Its storage changes only with both held.
    realtime::SpscByteRing stemRing_;
    std::atomic<std::uint64_t> stemsPushed_{0};
    std::atomic<std::uint64_t> stemsPopped_{0};
    realtime::BusyFlag stemBusy_;
    std::atomic<std::uint64_t> contention_{0};

    // Control lane.
    std::array<ControlSlot, kControlSlots> controlSlots_;
    std::atomic<std::uint32_t> controlRead_{0};
    std::atomic<std::uint32_t> controlWrite_{0};

    // A stem frame that wraps the ring end, copied straight; grown on the
    // first wrap so that an idle instance does not touch it.
    std::vector<std::uint8_t> scratch_;
    const std::uint8_t* straightFrame(std::uint64_t framePosition, std::size_t length);

    // drainBatch's work lists (under the drain mutex).
    struct BatchItem {
        bool control = false;
        bool stale = false;
        std::uint32_t controlIndex = 0;
        std::uint64_t position = 0;  // of the stem record
        std::size_t length = 0;      // of the frame
    };
    std::vector<BatchItem> batchItems_;
    std::vector<SendPiece> batchPieces_;

    // drainBatch's half-sent head frame (under the drain mutex).
    enum class Partial { None, Control, Stem };
    Partial partialLane_ = Partial::None;
    std::size_t partialSent_ = 0;
    std::atomic<std::uint64_t> populated_{0};  // bytes from the ring start faulted in, only grows
    std::mutex controlMutex_;
    std::mutex drainMutex_;
    std::atomic<std::uint64_t> orderCounter_{0};
};

}  // namespace ravelto::bridge
