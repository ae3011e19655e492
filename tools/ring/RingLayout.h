// The shared-memory ring that the virtual audio driver, ring-feed and
// ring-drain all map. Everything here is pure: constants, the head
// arithmetic and a view over an already mapped segment. Opening and mapping
// live in RingSegment.h so that the driver side can reuse this header alone.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ravelto::ring {

inline constexpr std::uint32_t kLayoutVersion = 1;
inline constexpr std::uint32_t kRingFrames = 48000;  // one second at 48 kHz
inline constexpr std::uint32_t kNumChannels = 66;
inline constexpr std::size_t kSampleBytes = 4;
inline constexpr std::size_t kHeaderBytes = 16;
inline constexpr std::size_t kFrameBytes = kNumChannels * kSampleBytes;  // 264
inline constexpr std::uint32_t kMaxBlockFrames = 4096;                   // largest block ring-feed accepts
inline constexpr std::size_t kSegmentBytes = kHeaderBytes + std::size_t{kRingFrames} * kFrameBytes;
static_assert(kFrameBytes == 264);
static_assert(kSegmentBytes == 12672016);

inline constexpr const char* kAudioInName = "com.ravelto.audio-in";    // ring-feed produces
inline constexpr const char* kAudioOutName = "com.ravelto.audio-out";  // ring-drain consumes

// Header field offsets.
inline constexpr std::size_t kWriteHeadOffset = 0;
inline constexpr std::size_t kReadHeadOffset = 4;
inline constexpr std::size_t kVersionOffset = 8;

// Frames waiting for the consumer. Heads must already be below kRingFrames.
constexpr std::uint32_t occupancy(std::uint32_t writeHead, std::uint32_t readHead) {
    return (writeHead + kRingFrames - readHead) % kRingFrames;
}

// Frames the producer may still add. The last slot is never filled so that
// equal heads always mean empty; at most kRingFrames - 1 frames are queued.
constexpr std::uint32_t freeSpace(std::uint32_t writeHead, std::uint32_t readHead) {
    return readHead > writeHead ? readHead - writeHead - 1 : readHead + (kRingFrames - 1) - writeHead;
}

constexpr std::uint32_t advance(std::uint32_t head, std::uint32_t frames) {
    return static_cast<std::uint32_t>((std::uint64_t{head} + frames) % kRingFrames);
}

// A view over one mapped segment. The heads are shared with another process,
// so they are accessed atomically: a head is stored with release order only
// after the frames it covers were copied, and loaded with acquire order
// before the frames it covers are read.
class RingView {
public:
    explicit RingView(std::uint8_t* base) : base_(base) {}

    std::uint8_t* base() const { return base_; }

    std::uint32_t loadWriteHead() const { return head(kWriteHeadOffset).load(std::memory_order_acquire); }
    std::uint32_t loadReadHead() const { return head(kReadHeadOffset).load(std::memory_order_acquire); }
    void storeWriteHead(std::uint32_t v) const { head(kWriteHeadOffset).store(v, std::memory_order_release); }
    void storeReadHead(std::uint32_t v) const { head(kReadHeadOffset).store(v, std::memory_order_release); }

    std::uint8_t loadVersion() const {
        return std::atomic_ref<std::uint8_t>(base_[kVersionOffset]).load(std::memory_order_acquire);
    }
    void storeVersion(std::uint8_t v) const {
        std::atomic_ref<std::uint8_t>(base_[kVersionOffset]).store(v, std::memory_order_release);
    }

    std::uint8_t* slot(std::uint32_t index) const { return base_ + kHeaderBytes + std::size_t{index} * kFrameBytes; }

    // Copies `frames` frames into the slots from `position` on, wrapping at the
    // end of the ring; returns the position after the last one. `position`
    // must be below kRingFrames and `frames` at most kRingFrames.
    std::uint32_t copyIn(std::uint32_t position, const std::uint8_t* src, std::uint32_t frames) const {
        const std::uint32_t first = frames < kRingFrames - position ? frames : kRingFrames - position;
        std::memcpy(slot(position), src, std::size_t{first} * kFrameBytes);
        if (frames > first)
            std::memcpy(slot(0), src + std::size_t{first} * kFrameBytes, std::size_t{frames - first} * kFrameBytes);
        return advance(position, frames);
    }

    // The consumer's counterpart of copyIn.
    std::uint32_t copyOut(std::uint32_t position, std::uint8_t* dst, std::uint32_t frames) const {
        const std::uint32_t first = frames < kRingFrames - position ? frames : kRingFrames - position;
        std::memcpy(dst, slot(position), std::size_t{first} * kFrameBytes);
        if (frames > first)
            std::memcpy(dst + std::size_t{first} * kFrameBytes, slot(0), std::size_t{frames - first} * kFrameBytes);
        return advance(position, frames);
    }

private:
    std::atomic_ref<std::uint32_t> head(std::size_t offset) const {
        return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(base_ + offset));
    }

    std::uint8_t* base_;
};

}  // namespace ravelto::ring
