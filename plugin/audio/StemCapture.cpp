/*
 * Tracks whether captured blocks follow on from each other, and packs a block's planar samples
 * into one wire frame. The frame is a header followed by interleaved floats, built in a scratch
 * buffer. That buffer's size is also the frame limit, so reserve() has to run before build() can
 * produce anything.
 */
#include "audio/StemCapture.h"

#include <cstring>

#include "bridge/FrameBuilders.h"
#include "bridge/WireFormat.h"

namespace ravelto::audio {

void StreamContinuity::observe(std::int64_t start, std::int32_t length, bool hasSampleTime,
                               StreamJumpCounters& jumps) noexcept {
    // Forgetting the last block lets the next one with a position start afresh instead of counting
    // as a jump.
    if (!hasSampleTime || start < 0) {
        lastStart_ = -1;
        lastLength_ = 0;
        return;
    }
    // After a block of 512 at 1000, 1512 continues and 1000 repeats, so neither counts. 900 is a
    // jump back, 2024 with length 512 is one block missing, and 1600 is other.
    if (lastStart_ >= 0 && lastStart_ + lastLength_ != start && start != lastStart_) {
        jumps.total.fetch_add(1, std::memory_order_relaxed);
        if (start < lastStart_)
            jumps.back.fetch_add(1, std::memory_order_relaxed);
        else if (start == lastStart_ + lastLength_ + length)
            jumps.oneBlock.fetch_add(1, std::memory_order_relaxed);
        else
            jumps.other.fetch_add(1, std::memory_order_relaxed);
    }
    lastStart_ = start;
    lastLength_ = length;
}

void StemFrameBuilder::reserve() {
    // Only ever grows, so preparing again keeps the buffer.
    if (scratch_.size() < wire::kStemFrameMax)
        scratch_.resize(wire::kStemFrameMax);
}

bool StemFrameBuilder::tooLarge(std::size_t stemIdLength, std::uint32_t frames, std::uint32_t channels) const noexcept {
    return wire::ausFrameSize(stemIdLength, frames, channels) > scratch_.size();
}

std::size_t StemFrameBuilder::build(std::string_view stemId, std::uint32_t sampleRate, std::uint32_t frames,
                                    const float* const* channelData, std::uint32_t channels, std::int64_t hostPosition,
                                    std::uint32_t sequenceWord) noexcept {
    const std::size_t total = wire::ausFrameSize(stemId.size(), frames, channels);
    // A size of 0 is refused like one over the scratch; tooLarge() lets the caller tell them
    // apart.
    if (total == 0 || total > scratch_.size())
        return 0;

    const wire::StemFrameHeader header{stemId, sampleRate, frames, channels, hostPosition, sequenceWord};
    const std::size_t headerBytes = wire::writeAusHeader(scratch_.data(), scratch_.size(), header);
    if (headerBytes == 0)
        return 0;

    // The samples start right after the id, so they are not float-aligned:
    // copy bytes, never store through a float pointer.
    std::uint8_t* out = scratch_.data() + headerBytes;
    if (channels == 1) {
        std::memcpy(out, channelData[0], std::size_t(frames) * sizeof(float));
    } else {
        // Needs two channel pointers. Each pair takes 8 bytes, so frame 3 lands at byte 24 after
        // the header.
        const float* l = channelData[0];
        const float* r = channelData[1];
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float pair[2] = {l[i], r[i]};
            std::memcpy(out + 8 * std::size_t(i), pair, sizeof pair);
        }
    }
    return total;
}

}  // namespace ravelto::audio
