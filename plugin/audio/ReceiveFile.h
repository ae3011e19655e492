#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/ReceiveMemoryBudget.h"

namespace ravelto::audio {

// One collaborator's file queued for playback at its place on the host
// timeline.
//
// The audio stays at the file's own rate and is resampled as it plays, at
// the rate the host runs at then: a host that changes its rate after files
// were queued hears them at the right pitch, at the right place, without the
// message thread doing anything (a queue of long files resampled again at
// prepare would freeze the host for seconds and need the original audio kept
// beside the resampled copy). The start is kept with the rate it is counted
// at, so it moves with the host's rate too: a position the companion gave at
// 48 kHz is the same moment at 96 kHz, and a broadcast-wave reference counts
// samples at the file's own rate.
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
    std::int32_t sourceSampleRate = 0;  // whole hertz
    std::int64_t frames = 0;            // at the file's own rate
    std::int64_t startSample = 0;       // the first sample's host position, counted at startRate
    // The rate startSample is counted at; 0: the file's own (a broadcast-wave
    // reference), which is taken sample for sample while the file plays
    // without resampling.
    double startRate = 0.0;
    bool lossless = true;
    std::int32_t outputBus = -1;
    std::string name;      // without extension; empty for files queued by a replace
    std::string fileName;  // with extension
    MemoryCharge memory;   // what left and right hold

    // Written by the audio thread only.
    std::atomic<bool> active{true};
    std::atomic<std::int64_t> firstPlayedAt{-1};
    std::atomic<std::int64_t> completedAt{-1};

    // Message thread only (the testimony).
    bool firstBlockReported = false;
    bool completedReported = false;
    std::uint64_t queueOrder = 0;  // arrival order; a replace takes the order of what it replaced
};

// Positions beyond this are held here, so a start scaled to a higher rate
// plus a length can never overflow: 2^61 samples are 1.5 million years at
// 48 kHz.
inline constexpr std::int64_t kFarthestPosition = std::int64_t(1) << 61;

// The file's first sample on the host timeline, and its length, at host rate
// `rate` (any thread; no allocation).
std::int64_t receiveStartAt(const ReceiveFile& file, double rate) noexcept;
std::int64_t receiveStartAt(std::int64_t startSample, double startRate, std::int32_t fileRate, double rate) noexcept;
std::int64_t receiveLengthAt(const ReceiveFile& file, double rate) noexcept;

// What the audio thread plays: the queue in arrival order. Immutable once
// published; the files themselves are shared with later lists.
using ReceiveFileSnapshot = std::vector<std::shared_ptr<ReceiveFile>>;

// Adds the part of every active file that falls inside the block starting at
// host position `blockStart` into out0 (and out1 when non-null), resampled
// from the file's rate to `rate` where they differ by more than 1 Hz,
// following the host position rather than the transport: a parked playhead
// inside a file repeats the same stretch. Records first-played and
// completion positions and deactivates files the host has passed. Returns
// whether anything was added. Audio thread; touches only the files' atomics.
bool mixReceiveFiles(const ReceiveFileSnapshot& files, float* out0, float* out1, int blockLength,
                     std::int64_t blockStart, double rate) noexcept;

}  // namespace ravelto::audio
