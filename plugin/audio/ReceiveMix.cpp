/*
 * Adds the queued files that overlap a block into its output, on top of what is already there.
 * Each file's start and length are converted to the current rate on every block, then cut to the
 * block and added directly or through the resampler. The file's atomics carry its progress from
 * block to block: first position played, active, completed.
 */
#include <algorithm>
#include <cmath>

#include "audio/LinearResample.h"
#include "audio/ReceiveFile.h"

namespace ravelto::audio {

namespace {

bool usableRate(double rate) noexcept { return rate > 0.0 && std::isfinite(rate); }

std::int64_t heldWithinTimeline(long double position) noexcept {
    constexpr auto kFar = (long double)kFarthestPosition;
    // Written as negations so that a NaN takes this branch too, and clamped before llround, which
    // has no defined result for values outside its range.
    if (!(position < kFar))
        return kFarthestPosition;
    if (!(position > -kFar))
        return -kFarthestPosition;
    return std::int64_t(std::llround(position));
}

void addFrom(const std::vector<float>& channel, std::size_t fileOffset, std::size_t count, float* out) noexcept {
    // A file whose vectors are shorter than its declared length plays what
    // exists and is never read past its end.
    if (channel.size() <= fileOffset)
        return;
    const std::size_t n = std::min(count, channel.size() - fileOffset);
    const float* in = channel.data() + fileOffset;
    for (std::size_t i = 0; i < n; ++i)
        out[i] += in[i];
}

}  // namespace

std::int64_t receiveStartAt(std::int64_t startSample, double startRate, std::int32_t fileRate, double rate) noexcept {
    // A start rate that is not above zero means the start is counted at the file's own rate.
    const bool ownRate = !(startRate > 0.0);
    const double countedAt = ownRate ? double(fileRate) : startRate;
    const bool asCounted =
        !usableRate(rate) || !usableRate(countedAt) || (ownRate ? !needsResampling(rate, fileRate) : rate == startRate);
    if (asCounted)
        return heldWithinTimeline((long double)startSample);
    // A start of 44100 counted at 44100 Hz becomes 44100 × 48000 / 44100 = 48000 at 48 kHz, the
    // same second of the timeline.
    return heldWithinTimeline((long double)startSample * (long double)rate / (long double)countedAt);
}

std::int64_t receiveStartAt(const ReceiveFile& file, double rate) noexcept {
    return receiveStartAt(file.startSample, file.startRate, file.sourceSampleRate, rate);
}

std::int64_t receiveLengthAt(const ReceiveFile& file, double rate) noexcept {
    // Without resampling the length is the frame count, with a negative count taken as 0.
    if (!usableRate(rate) || !needsResampling(rate, file.sourceSampleRate))
        return std::min(std::max<std::int64_t>(file.frames, 0), kFarthestPosition);
    return resampledLength(file.frames, rate, file.sourceSampleRate);
}

bool mixReceiveFiles(const ReceiveFileSnapshot& files, float* out0, float* out1, int blockLength,
                     std::int64_t blockStart, double rate) noexcept {
    // A host position past the timeline's far ends plays nothing (and within
    // them, a block's length cannot overflow).
    if (blockStart > kFarthestPosition || blockStart < -kFarthestPosition)
        return false;
    const std::int64_t blockEnd = blockStart + blockLength;
    bool added = false;
    for (const auto& entry : files) {
        ReceiveFile& file = *entry;
        const std::int64_t start = receiveStartAt(file, rate);
        const std::int64_t end = start + receiveLengthAt(file, rate);
        if (blockStart >= end) {
            // Checked before the active flag: a block that starts exactly on
            // the last sample deactivates the file, and the completion must
            // still be seen by the next block past the end.
            if (file.firstPlayedAt.load(std::memory_order_relaxed) >= 0 &&
                file.completedAt.load(std::memory_order_relaxed) < 0)
                file.completedAt.store(blockStart, std::memory_order_relaxed);
            continue;
        }
        // An inactive file adds nothing more, though the completion check above still sees it.
        if (!file.active.load(std::memory_order_relaxed))
            continue;
        if (blockEnd <= start)
            continue;
        // For a block of 512 at 1000 and a file from 1200 to 5000, from is 1200 and to is 1512:
        // 312 samples, read from file offset 0 and written from block offset 200.
        const std::int64_t from = std::max(blockStart, start);
        const std::int64_t to = std::min(blockEnd, end);
        if (to - from <= 0)
            continue;
        // Set once, by the first block that overlaps the file. Completion depends on it, so a file
        // the playhead never touched is not marked completed when a block lies past its end.
        if (file.firstPlayedAt.load(std::memory_order_relaxed) < 0)
            file.firstPlayedAt.store(from, std::memory_order_relaxed);

        const auto count = std::size_t(to - from);
        const std::int64_t fileOffset = from - start;
        const auto blockOffset = std::size_t(from - blockStart);
        // A file without a right channel plays its left one on both outputs.
        const std::vector<float>& second = file.right.empty() ? file.left : file.right;
        if (needsResampling(rate, file.sourceSampleRate) && usableRate(rate)) {
            addResampled(file.left, rate, file.sourceSampleRate, fileOffset, count, out0 + blockOffset);
            if (out1 != nullptr)
                addResampled(second, rate, file.sourceSampleRate, fileOffset, count, out1 + blockOffset);
        } else {
            addFrom(file.left, std::size_t(fileOffset), count, out0 + blockOffset);
            if (out1 != nullptr)
                addFrom(second, std::size_t(fileOffset), count, out1 + blockOffset);
        }
        // Reports an overlap with the block, even when the file's vectors were too short to add a
        // sample.
        added = true;
        // With an end of 5000, a block starting at 4999 deactivates the file, while one starting
        // at 4600 plays the tail and leaves it active.
        if (blockStart >= end - 1)
            file.active.store(false, std::memory_order_relaxed);
    }
    return added;
}

}  // namespace ravelto::audio
