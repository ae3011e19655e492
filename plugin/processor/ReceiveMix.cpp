#include "processor/ReceiveFile.h"

#include <algorithm>

namespace ravelto {

bool mixReceiveFiles(std::vector<ReceiveFile>& files, float* out0, float* out1, int blockLength,
                     std::int64_t blockStart) noexcept {
    const std::int64_t blockEnd = blockStart + blockLength;
    bool added = false;
    for (auto& file : files) {
        if (!file.active)
            continue;
        const std::int64_t start = file.startSample;
        const std::int64_t end = start + file.lengthFrames;
        if (blockStart >= end) {
            if (file.firstPlayedAt >= 0 && file.completedAt < 0)
                file.completedAt = blockStart;
            continue;
        }
        if (blockEnd <= start)
            continue;
        const std::int64_t from = std::max(blockStart, start);
        const std::int64_t to = std::min(blockEnd, end);
        if (to - from <= 0)
            continue;
        if (file.firstPlayedAt < 0)
            file.firstPlayedAt = from;

        const auto count = std::size_t(to - from);
        const auto fileOffset = std::size_t(from - start);
        const auto blockOffset = std::size_t(from - blockStart);
        // A file whose vectors are shorter than its declared length plays
        // what exists and is never read past its end.
        const std::vector<float>& secondChannel = file.right.empty() ? file.left : file.right;
        const auto playable = [&](const std::vector<float>& channel) {
            return channel.size() > fileOffset ? std::min(count, channel.size() - fileOffset) : std::size_t(0);
        };
        for (std::size_t i = 0, n = playable(file.left); i < n; ++i)
            out0[blockOffset + i] += file.left[fileOffset + i];
        if (out1 != nullptr)
            for (std::size_t i = 0, n = playable(secondChannel); i < n; ++i)
                out1[blockOffset + i] += secondChannel[fileOffset + i];
        added = true;
        if (blockStart >= end - 1)
            file.active = false;
    }
    return added;
}

}  // namespace ravelto
