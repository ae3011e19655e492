#include "processor/ReceiveFile.h"

#include <algorithm>

namespace ravelto::processor {

namespace {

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

bool mixReceiveFiles(const ReceiveFileSnapshot& files, float* out0, float* out1, int blockLength,
                     std::int64_t blockStart) noexcept {
    const std::int64_t blockEnd = blockStart + blockLength;
    bool added = false;
    for (const auto& entry : files) {
        ReceiveFile& file = *entry;
        const std::int64_t start = file.startSample;
        const std::int64_t end = start + file.lengthFrames;
        if (blockStart >= end) {
            // Checked before the active flag: a block that starts exactly on
            // the last sample deactivates the file, and the completion must
            // still be seen by the next block past the end.
            if (file.firstPlayedAt.load(std::memory_order_relaxed) >= 0 &&
                file.completedAt.load(std::memory_order_relaxed) < 0)
                file.completedAt.store(blockStart, std::memory_order_relaxed);
            continue;
        }
        if (!file.active.load(std::memory_order_relaxed))
            continue;
        if (blockEnd <= start)
            continue;
        const std::int64_t from = std::max(blockStart, start);
        const std::int64_t to = std::min(blockEnd, end);
        if (to - from <= 0)
            continue;
        if (file.firstPlayedAt.load(std::memory_order_relaxed) < 0)
            file.firstPlayedAt.store(from, std::memory_order_relaxed);

        const auto count = std::size_t(to - from);
        const auto fileOffset = std::size_t(from - start);
        const auto blockOffset = std::size_t(from - blockStart);
        addFrom(file.left, fileOffset, count, out0 + blockOffset);
        if (out1 != nullptr)
            addFrom(file.right.empty() ? file.left : file.right, fileOffset, count, out1 + blockOffset);
        added = true;
        if (blockStart >= end - 1)
            file.active.store(false, std::memory_order_relaxed);
    }
    return added;
}

}  // namespace ravelto::processor
