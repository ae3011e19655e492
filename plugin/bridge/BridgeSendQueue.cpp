#include "bridge/BridgeSendQueue.h"

#include <algorithm>
#include <cstring>

#include "bridge/LaneSizing.h"
#include "bridge/WireFormat.h"

namespace ravelto {

BridgeSendQueue::BridgeSendQueue() : BridgeSendQueue(stemLaneCapacityFor(48000.0)) {}

BridgeSendQueue::BridgeSendQueue(std::uint64_t stemCapacity)
    : buffer(new std::uint8_t[stemCapacity]()), capacity(stemCapacity), scratch(wire::kStemFrameMax) {}

bool BridgeSendQueue::pushControl(const void* data, std::size_t length, std::uint32_t generation) {
    std::lock_guard<std::mutex> lock(controlMutex);
    const std::uint32_t write = controlWrite.load(std::memory_order_relaxed);
    const std::uint32_t next = (write + 1) % kControlSlots;
    if (next == controlRead.load(std::memory_order_acquire))
        return false;
    ControlSlot& slot = controlSlots[write];
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    slot.bytes.assign(bytes, bytes + length);  // reuses the slot's storage
    slot.generation = generation;
    slot.order = orderCounter.fetch_add(1, std::memory_order_relaxed);
    controlWrite.store(next, std::memory_order_release);
    return true;
}

void BridgeSendQueue::copyIn(std::uint64_t position, const void* source, std::size_t length) {
    const std::uint64_t cap = capacity.load(std::memory_order_relaxed);
    const std::size_t at = std::size_t(position % cap);
    const std::size_t first = std::min<std::size_t>(length, std::size_t(cap) - at);
    std::memcpy(buffer.get() + at, source, first);
    if (first < length)
        std::memcpy(buffer.get(), static_cast<const std::uint8_t*>(source) + first, length - first);
}

void BridgeSendQueue::copyOut(std::uint64_t position, void* target, std::size_t length) const {
    const std::uint64_t cap = capacity.load(std::memory_order_relaxed);
    const std::size_t at = std::size_t(position % cap);
    const std::size_t first = std::min<std::size_t>(length, std::size_t(cap) - at);
    std::memcpy(target, buffer.get() + at, first);
    if (first < length)
        std::memcpy(static_cast<std::uint8_t*>(target) + first, buffer.get(), length - first);
}

BridgeSendQueue::StemPush BridgeSendQueue::pushStem(const void* data, std::size_t length, std::uint32_t generation) {
    if (length > wire::kStemFrameMax)
        return StemPush::TooLarge;
    if (!stemBusy.tryClaim()) {
        contention.fetch_add(1, std::memory_order_relaxed);
        return StemPush::Busy;
    }
    const std::uint64_t cap = capacity.load(std::memory_order_relaxed);
    const std::uint64_t write = writePosition.load(std::memory_order_relaxed);
    const std::uint64_t read = readPosition.load(std::memory_order_acquire);
    if (cap + read - write < length + kStemRecordHeader) {
        stemBusy.release();
        return StemPush::Full;
    }
    std::uint8_t header[kStemRecordHeader];
    wire::storeU32(header, std::uint32_t(length));
    wire::storeU32(header + 4, generation);
    wire::storeU64(header + 8, orderCounter.fetch_add(1, std::memory_order_relaxed));
    copyIn(write, header, sizeof header);
    if (length != 0)
        copyIn(write + kStemRecordHeader, data, length);
    // The record's bytes are published with the position; the count follows
    // so that anyone who sees the count also sees the record.
    writePosition.store(write + length + kStemRecordHeader, std::memory_order_release);
    stemsPushed.fetch_add(1, std::memory_order_release);
    stemBusy.release();
    return StemPush::Queued;
}

bool BridgeSendQueue::resizeStemLane(std::uint64_t newCapacity) {
    if (newCapacity == capacity.load(std::memory_order_relaxed))
        return true;
    // Allocated (and zeroed) before anything is locked; freed outside too.
    std::unique_ptr<std::uint8_t[]> fresh(new std::uint8_t[newCapacity]());
    if (!stemBusy.tryClaim())
        return false;
    bool swapped = false;
    {
        std::lock_guard<std::mutex> lock(drainMutex);
        if (readPosition.load(std::memory_order_relaxed) == writePosition.load(std::memory_order_relaxed)) {
            buffer.swap(fresh);
            capacity.store(newCapacity, std::memory_order_relaxed);
            readPosition.store(0, std::memory_order_relaxed);
            writePosition.store(0, std::memory_order_relaxed);
            swapped = true;
        }
    }
    stemBusy.release();
    return swapped;
}

std::size_t BridgeSendQueue::controlCount() const {
    const std::uint32_t write = controlWrite.load(std::memory_order_acquire);
    const std::uint32_t read = controlRead.load(std::memory_order_acquire);
    return (write + kControlSlots - read) % kControlSlots;
}

std::uint64_t BridgeSendQueue::stemRecordCount() const {
    const std::uint64_t popped = stemsPopped.load(std::memory_order_acquire);
    const std::uint64_t pushed = stemsPushed.load(std::memory_order_acquire);
    return pushed >= popped ? pushed - popped : 0;
}

BridgeSendQueue::RecordHeader BridgeSendQueue::peekStemHeader(std::uint64_t position) const {
    std::uint8_t raw[kStemRecordHeader];
    copyOut(position, raw, sizeof raw);
    return {wire::loadU32(raw), wire::loadU32(raw + 4), wire::loadU64(raw + 8)};
}

BridgeSendQueue::DrainResult BridgeSendQueue::drain(std::uint32_t currentGeneration, DrainSink& sink) {
    DrainResult result;
    std::lock_guard<std::mutex> lock(drainMutex);
    const std::size_t present = queuedCount();
    for (std::size_t handled = 0; handled < present; ++handled) {
        const std::uint64_t read = readPosition.load(std::memory_order_relaxed);
        const bool stemEmpty = read == writePosition.load(std::memory_order_acquire);
        const std::uint32_t controlIndex = controlRead.load(std::memory_order_relaxed);
        const bool controlEmpty = controlIndex == controlWrite.load(std::memory_order_acquire);
        if (stemEmpty && controlEmpty)
            break;

        RecordHeader header{};
        if (!stemEmpty)
            header = peekStemHeader(read);
        const bool takeControl = stemEmpty || (!controlEmpty && controlSlots[controlIndex].order < header.order);

        if (takeControl) {
            ControlSlot& slot = controlSlots[controlIndex];
            const bool stale =
                slot.generation != currentGeneration && !wire::isAusFrame(slot.bytes.data(), slot.bytes.size());
            if (stale) {
                ++result.stale;
            } else {
                if (!sink.send(slot.bytes.data(), slot.bytes.size())) {
                    result.failed = true;
                    break;
                }
                ++result.sent;
            }
            if (slot.bytes.capacity() > kKeptSlotStorage)
                std::vector<std::uint8_t>().swap(slot.bytes);
            controlRead.store((controlIndex + 1) % kControlSlots, std::memory_order_release);
            continue;
        }

        const std::size_t length = header.length;
        if (length != 0) {
            const std::uint64_t cap = capacity.load(std::memory_order_relaxed);
            const std::uint64_t at = (read + kStemRecordHeader) % cap;
            const std::uint8_t* frame = buffer.get() + at;
            if (at + length > cap) {  // wraps the ring end: send a straight copy
                copyOut(read + kStemRecordHeader, scratch.data(), length);
                frame = scratch.data();
            }
            const bool stale = header.generation != currentGeneration && !wire::isAusFrame(frame, length);
            if (stale) {
                ++result.stale;
            } else {
                if (!sink.send(frame, length)) {
                    result.failed = true;
                    break;
                }
                ++result.sent;
                sink.stemSent(frame, length);
            }
        }
        readPosition.store(read + length + kStemRecordHeader, std::memory_order_release);
        stemsPopped.fetch_add(1, std::memory_order_release);
    }
    return result;
}

}  // namespace ravelto
