#pragma once

// The sending side of the audio path, on the host's audio thread: turns each
// block of a sending track into one stem frame and pushes it into the bridge's
// stem lane. It owns the frame's identity (the stem sequence counter) and the
// stream's continuity counters. No lock, no allocation, no system call.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "audio/StemCapture.h"

namespace ravelto::audio {

// Where the frames go: the socket client's stem lane.
class StemSink {
public:
    virtual ~StemSink() = default;
    // The lane takes frames: from the bridge's first connection on, through
    // a drop too, so that the redial delivers the audio of the gap.
    virtual bool takesStems() const noexcept = 0;
    virtual void pushStem(const void* frame, std::size_t length) noexcept = 0;
    // A frame too long to send was never built.
    virtual void countOversizedStem() noexcept = 0;
};

class StemStreamer {
public:
    // One block of a sending track as the audio path sees it.
    struct Block {
        const float* const* channels = nullptr;  // 1 or 2 planar channels
        std::uint32_t channelCount = 0;          // 0: the host's buffer lacks the bus's channels
        std::int32_t length = 0;
        bool hasSampleTime = false;
        std::int64_t hostPosition = -1;  // -1 when the host gave none
        bool recording = false;
        std::uint32_t sampleRate = 48000;
        std::string_view stemId;  // empty until the id is minted
    };

    // `sequenceStart`: a random 28-bit first stem sequence number, so the
    // companion never takes a new stream for a replay of an old one.
    explicit StemStreamer(std::uint32_t sequenceStart) : start_(sequenceStart), sequence_(sequenceStart) {}

    // Preparing thread: sizes the frame scratch once.
    void prepare() { frame_.reserve(); }

    // Audio thread. Nothing is captured before the lane takes frames (the
    // first connection); from then on every block is, a drop included, so
    // continuity sees the host's own jumps and never the bridge's. A block
    // before the stem id exists is held back and counted.
    void stream(const Block& block, StemSink& sink) noexcept;

    // Any thread.
    std::uint32_t sequenceStart() const noexcept { return start_; }
    std::uint32_t lastSequence() const noexcept { return lastSeq_.load(std::memory_order_relaxed); }
    std::uint64_t heldBackBlocks() const noexcept { return heldBack_.load(std::memory_order_relaxed); }
    bool hasStreamed() const noexcept { return streamed_.load(std::memory_order_relaxed); }
    const StreamJumpCounters& jumps() const noexcept { return streamJumps_; }

private:
    StreamContinuity continuity_;
    StreamJumpCounters streamJumps_;
    StemFrameBuilder frame_;
    const std::uint32_t start_;
    std::atomic<std::uint32_t> sequence_;
    std::atomic<std::uint32_t> lastSeq_{0};
    std::atomic<std::uint64_t> heldBack_{0};
    std::atomic<bool> streamed_{false};
};

}  // namespace ravelto::audio
