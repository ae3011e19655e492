#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ravelto {

// One collaborator's file queued for playback at its place on the host
// timeline, already resampled to the processor's rate.
struct ReceiveFile {
    std::vector<float> left;
    std::vector<float> right;  // empty for a mono file
    std::int32_t channels = 1;
    std::int32_t sourceSampleRate = 0;
    std::int64_t startSample = 0;
    std::int64_t lengthFrames = 0;
    bool active = true;
    bool lossless = true;
    std::int32_t outputBus = -1;
    std::string name;
    std::string fileName;
    std::int64_t firstPlayedAt = -1;
    std::int64_t completedAt = -1;
    bool firstBlockReported = false;
    bool completedReported = false;
};

// Adds the part of every active file that falls inside the block starting at
// host position `blockStart` into out0 (and out1 when non-null), following
// the host position rather than the transport: a parked playhead inside a
// file repeats the same stretch. Records first-played and completion
// positions and deactivates files the host has passed. Returns whether
// anything was added.
bool mixReceiveFiles(std::vector<ReceiveFile>& files, float* out0, float* out1, int blockLength,
                     std::int64_t blockStart) noexcept;

}  // namespace ravelto
