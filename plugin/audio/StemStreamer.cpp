#include "audio/StemStreamer.h"

namespace ravelto::audio {

void StemStreamer::stream(const Block& block, StemSink& sink) noexcept {
    if (!sink.takesStems() || block.length <= 0)
        return;
    // Every block the lane could take counts for continuity, even one that
    // cannot become a frame.
    continuity_.observe(block.hostPosition, block.length, block.hasSampleTime, streamJumps_);
    if (block.channelCount < 1 || block.channelCount > 2)
        return;

    if (block.stemId.empty()) {
        heldBack_.fetch_add(1, std::memory_order_relaxed);
        return;
    }

    const std::uint32_t counter = sequence_.fetch_add(1, std::memory_order_relaxed);
    lastSeq_.store(counter & 0x0FFFFFFFu, std::memory_order_relaxed);
    const auto frames = std::uint32_t(block.length);
    const std::size_t frameLength =
        frame_.build(block.stemId, block.sampleRate, frames, block.channels, block.channelCount, block.hostPosition,
                     stemSequenceWord(counter, block.hasSampleTime, block.recording));
    if (frameLength != 0)
        sink.pushStem(frame_.data(), frameLength);
    else if (frame_.tooLarge(block.stemId.size(), frames, block.channelCount))
        sink.countOversizedStem();  // the lane would refuse it just the same
    streamed_.store(true, std::memory_order_relaxed);
}

}  // namespace ravelto::audio
