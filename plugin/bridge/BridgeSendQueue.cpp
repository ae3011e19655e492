#include "bridge/BridgeSendQueue.h"

#include <algorithm>
#include <cstring>

#include "bridge/LaneSizing.h"
#include "bridge/WireFormat.h"

namespace ravelto::bridge {

BridgeSendQueue::BridgeSendQueue() : BridgeSendQueue(stemLaneCapacityFor(48000.0)) {}

BridgeSendQueue::BridgeSendQueue(std::uint64_t stemCapacity) : stemRing_(stemCapacity) {}

bool BridgeSendQueue::pushControl(const void* data, std::size_t length, std::uint32_t generation) {
    std::lock_guard<std::mutex> lock(controlMutex_);
    const std::uint32_t write = controlWrite_.load(std::memory_order_relaxed);
    const std::uint32_t next = (write + 1) % kControlSlots;
    if (next == controlRead_.load(std::memory_order_acquire))
        return false;
    ControlSlot& slot = controlSlots_[write];
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    slot.bytes.assign(bytes, bytes + length);  // reuses the slot's storage
    slot.generation = generation;
    slot.order = orderCounter_.fetch_add(1, std::memory_order_relaxed);
    controlWrite_.store(next, std::memory_order_release);
    return true;
}

BridgeSendQueue::StemPush BridgeSendQueue::pushStem(const void* data, std::size_t length, std::uint32_t generation) {
    if (length > wire::kStemFrameMax)
        return StemPush::TooLarge;
    if (!stemBusy_.tryClaim()) {
        contention_.fetch_add(1, std::memory_order_relaxed);
        return StemPush::Busy;
    }
    // An empty lane starts again at its first byte (see SpscByteRing), so
    // that a lane drained every tick keeps writing the same few pages, warm
    // in the cache, instead of sweeping its whole 24 s through memory.
    std::uint64_t write = 0;
    if (!stemRing_.reserve(length + kStemRecordHeader, write)) {
        stemBusy_.release();
        return StemPush::Full;
    }
    std::uint8_t header[kStemRecordHeader];
    wire::storeU32(header, std::uint32_t(length));
    wire::storeU32(header + 4, generation);
    wire::storeU64(header + 8, orderCounter_.fetch_add(1, std::memory_order_relaxed));
    stemRing_.put(write, header, sizeof header);
    if (length != 0)
        stemRing_.put(write + kStemRecordHeader, data, length);
    // The record's bytes are published with the position; the count follows
    // so that anyone who sees the count also sees the record.
    stemRing_.commit(write + length + kStemRecordHeader);
    stemsPushed_.fetch_add(1, std::memory_order_release);
    stemBusy_.release();
    return StemPush::Queued;
}

bool BridgeSendQueue::resizeStemLane(std::uint64_t newCapacity) {
    if (newCapacity == stemRing_.capacity())
        return true;
    // Allocated before anything is locked (not zeroed, so its pages stay
    // untouched until audio flows); freed outside too.
    std::unique_ptr<std::uint8_t[]> fresh(new std::uint8_t[newCapacity]);
    if (!stemBusy_.tryClaim())
        return false;
    bool swapped = false;
    {
        std::lock_guard<std::mutex> lock(drainMutex_);
        if (stemRing_.replaceIfEmpty(fresh, newCapacity)) {
            populated_.store(0, std::memory_order_relaxed);
            swapped = true;
        }
    }
    stemBusy_.release();
    return swapped;
}

std::size_t BridgeSendQueue::controlCount() const {
    const std::uint32_t write = controlWrite_.load(std::memory_order_acquire);
    const std::uint32_t read = controlRead_.load(std::memory_order_acquire);
    return (write + kControlSlots - read) % kControlSlots;
}

std::uint64_t BridgeSendQueue::stemRecordCount() const {
    const std::uint64_t popped = stemsPopped_.load(std::memory_order_acquire);
    const std::uint64_t pushed = stemsPushed_.load(std::memory_order_acquire);
    return pushed >= popped ? pushed - popped : 0;
}

BridgeSendQueue::RecordHeader BridgeSendQueue::peekStemHeader(std::uint64_t position) const {
    std::uint8_t raw[kStemRecordHeader];
    stemRing_.get(position, raw, sizeof raw);
    return {wire::loadU32(raw), wire::loadU32(raw + 4), wire::loadU64(raw + 8)};
}

const std::uint8_t* BridgeSendQueue::straightFrame(std::uint64_t framePosition, std::size_t length) {
    if (scratch_.size() < length)
        scratch_.resize(std::max<std::size_t>(length, 4096));
    stemRing_.get(framePosition, scratch_.data(), length);
    return scratch_.data();
}

void BridgeSendQueue::populateAhead(std::size_t aheadBytes, PopulatePages populate) {
    const std::uint64_t cap = stemRing_.capacity();
    if (populated_.load(std::memory_order_relaxed) >= cap || stemsPushed_.load(std::memory_order_relaxed) == 0)
        return;  // all done, or no audio yet
    std::lock_guard<std::mutex> lock(drainMutex_);
    const std::uint64_t current = stemRing_.capacity();
    // Measured from the ring's start: an emptied lane begins again there, so
    // a lane that is drained as it fills stays on its first pages. A write
    // that wrapped the ring end passed every page, and `populated` only
    // grows, so a small offset after a wrap asks for nothing more.
    const std::uint64_t offset = stemRing_.writePosition() % current;
    const std::uint64_t target = std::min<std::uint64_t>(current, offset + aheadBytes);
    const std::uint64_t done = populated_.load(std::memory_order_relaxed);
    // The audio thread moves a few hundred bytes per block: the stretch is
    // faulted in slices, one call each, rather than a call per pacing tick.
    if (target <= done || (target < current && target - done < kPopulateSlice))
        return;
    // Consecutive stretches meet without a gap: each call covers every page
    // its stretch touches, the page shared with the last one included.
    populate(stemRing_.storage() + done, std::size_t(target - done));
    populated_.store(target, std::memory_order_relaxed);
}

void BridgeSendQueue::populateMore(std::size_t bytes, PopulatePages populate) {
    if (populated_.load(std::memory_order_relaxed) >= stemRing_.capacity() ||
        stemsPushed_.load(std::memory_order_relaxed) == 0)
        return;
    std::lock_guard<std::mutex> lock(drainMutex_);
    const std::uint64_t current = stemRing_.capacity();
    const std::uint64_t done = populated_.load(std::memory_order_relaxed);
    const std::uint64_t target = std::min<std::uint64_t>(current, done + bytes);
    if (target <= done)
        return;
    populate(stemRing_.storage() + done, std::size_t(target - done));
    populated_.store(target, std::memory_order_relaxed);
}

void BridgeSendQueue::restartPartialFrame() {
    std::lock_guard<std::mutex> lock(drainMutex_);
    partialLane_ = Partial::None;
    partialSent_ = 0;
}

bool BridgeSendQueue::midFrame() {
    std::lock_guard<std::mutex> lock(drainMutex_);
    return partialLane_ != Partial::None;
}

BridgeSendQueue::BatchResult BridgeSendQueue::drainBatch(std::uint32_t currentGeneration, BatchSink& sink, bool stems) {
    using Item = BatchItem;
    BatchResult result;
    std::lock_guard<std::mutex> lock(drainMutex_);
    if (!stems && partialLane_ == Partial::Stem)
        return result;  // the rest of that stem frame comes first
    auto [read, write] = stemRing_.span();
    if (!stems)
        write = read;  // the stem lane looks empty to this pass
    std::uint32_t controlIndex = controlRead_.load(std::memory_order_relaxed);
    const std::uint32_t controlEnd = controlWrite_.load(std::memory_order_acquire);

    // Made once, on the first drain (an idle instance never gets here), and
    // not cleared per pass: only the entries a pass fills are read.
    if (batchItems_.empty()) {
        batchItems_.resize(kMaxBatchFrames);
        batchPieces_.resize(2 * kMaxBatchFrames);
    }
    std::vector<Item>& items = batchItems_;
    std::vector<SendPiece>& pieces = batchPieces_;
    std::size_t itemCount = 0;
    std::size_t pieceCount = 0;
    const std::size_t present = std::min(queuedCount(), kMaxBatchFrames);
    while (itemCount < present) {
        const bool stemEmpty = read == write;
        const bool controlEmpty = controlIndex == controlEnd;
        if (stemEmpty && controlEmpty)
            break;
        RecordHeader header{};
        if (!stemEmpty)
            header = peekStemHeader(read);
        bool takeControl = stemEmpty || (!controlEmpty && controlSlots_[controlIndex].order < header.order);
        // A half-sent frame is finished first, whatever was queued since.
        if (itemCount == 0 && partialLane_ != Partial::None)
            takeControl = partialLane_ == Partial::Control;
        const std::size_t skip = itemCount == 0 ? partialSent_ : 0;

        Item& item = items[itemCount++];
        item = Item{};
        if (takeControl) {
            const ControlSlot& slot = controlSlots_[controlIndex];
            item.control = true;
            item.controlIndex = controlIndex;
            item.length = slot.bytes.size();
            item.stale =
                slot.generation != currentGeneration && !wire::isAusFrame(slot.bytes.data(), slot.bytes.size());
            if (!item.stale && item.length > skip) {
                pieces[pieceCount++] = {slot.bytes.data() + skip, item.length - skip};
                result.offered += item.length - skip;
            }
            controlIndex = (controlIndex + 1) % kControlSlots;
            continue;
        }
        item.position = read;
        item.length = header.length;
        if (item.length != 0) {
            std::uint8_t head[4] = {};
            stemRing_.get(read + kStemRecordHeader, head, std::min<std::size_t>(4, item.length));
            item.stale = header.generation != currentGeneration && !wire::isAusFrame(head, item.length);
            if (!item.stale) {
                const auto inPlace = stemRing_.pieces(read + kStemRecordHeader, item.length);
                const SendPiece parts[2] = {{inPlace.first, inPlace.firstLength},
                                            {inPlace.second, inPlace.secondLength}};
                std::size_t toSkip = skip;
                for (const SendPiece& part : parts) {
                    if (part.length <= toSkip) {
                        toSkip -= part.length;
                        continue;
                    }
                    pieces[pieceCount++] = {part.data + toSkip, part.length - toSkip};
                    result.offered += part.length - toSkip;
                    toSkip = 0;
                }
            }
        }
        read += item.length + kStemRecordHeader;
    }

    long taken = 0;
    if (pieceCount != 0) {
        taken = sink.sendPieces(pieces.data(), pieceCount);
        if (taken < 0) {
            result.failed = true;
            taken = 0;
        }
    }
    result.taken = std::size_t(taken);

    // Pop what went out whole, in order; stop at the first frame that did not.
    std::size_t remaining = result.taken;
    for (std::size_t i = 0; i < itemCount; ++i) {
        const Item& item = items[i];
        const std::size_t skip = i == 0 ? partialSent_ : 0;
        if (item.stale) {
            ++result.stale;
        } else if (item.length != 0) {
            const std::size_t need = item.length - skip;
            if (remaining < need) {
                partialSent_ = skip + remaining;
                partialLane_ = partialSent_ == 0 ? Partial::None : item.control ? Partial::Control : Partial::Stem;
                break;
            }
            remaining -= need;
            ++result.sent;
            if (!item.control) {
                const auto inPlace = stemRing_.pieces(item.position + kStemRecordHeader, item.length);
                const std::uint8_t* frame = inPlace.secondLength != 0
                                                ? straightFrame(item.position + kStemRecordHeader, item.length)
                                                : inPlace.first;
                sink.stemSent(frame, item.length);
            }
        }
        partialSent_ = 0;
        partialLane_ = Partial::None;
        if (item.control) {
            ControlSlot& slot = controlSlots_[item.controlIndex];
            if (slot.bytes.capacity() > kKeptSlotStorage)
                std::vector<std::uint8_t>().swap(slot.bytes);
            controlRead_.store((item.controlIndex + 1) % kControlSlots, std::memory_order_release);
        } else {
            stemRing_.release(item.position + item.length + kStemRecordHeader);
            stemsPopped_.fetch_add(1, std::memory_order_release);
        }
    }
    return result;
}

}  // namespace ravelto::bridge
