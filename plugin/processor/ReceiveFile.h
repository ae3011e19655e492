#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ravelto::processor {

// One collaborator's file queued for playback at its place on the host
// timeline, already resampled to the processor's rate.
//
// The audio and the description never change once the file is queued (a
// replace queues a new object in its place); the audio thread only reads
// them. What the audio thread changes while it plays, it changes in atomics
// of its own; the message thread reads those for the testimony and owns the
// two report flags.
struct ReceiveFile {
    std::vector<float> left;
    std::vector<float> right;  // empty for a mono file
    std::int32_t channels = 1;
    std::int32_t sourceSampleRate = 0;
    std::int64_t startSample = 0;
    std::int64_t lengthFrames = 0;
    bool lossless = true;
    std::int32_t outputBus = -1;
    std::string name;      // without extension; empty for files queued by a replace
    std::string fileName;  // with extension

    // Written by the audio thread only.
    std::atomic<bool> active{true};
    std::atomic<std::int64_t> firstPlayedAt{-1};
    std::atomic<std::int64_t> completedAt{-1};

    // Message thread only (the testimony).
    bool firstBlockReported = false;
    bool completedReported = false;
};

// What the audio thread plays: the queue in arrival order. Immutable once
// published; the files themselves are shared with later lists.
using ReceiveFileSnapshot = std::vector<std::shared_ptr<ReceiveFile>>;

// Adds the part of every active file that falls inside the block starting at
// host position `blockStart` into out0 (and out1 when non-null), following
// the host position rather than the transport: a parked playhead inside a
// file repeats the same stretch. Records first-played and completion
// positions and deactivates files the host has passed. Returns whether
// anything was added. Audio thread; touches only the files' atomics.
bool mixReceiveFiles(const ReceiveFileSnapshot& files, float* out0, float* out1, int blockLength,
                     std::int64_t blockStart) noexcept;

}  // namespace ravelto::processor
