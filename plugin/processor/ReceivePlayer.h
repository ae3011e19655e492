#pragma once

// The receiving side of the audio path: collaborators' live monitoring audio
// and their queued files, played into a Receive track's output.
//
// Threads: play() runs on the host's audio thread and never waits (it only
// tries the file list's lock and skips the files for the block when busy).
// The monitor ring is filled by the bridge writer thread (its one producer).
// The file list is changed on the message thread through withFiles().

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "processor/MonitorRing.h"
#include "processor/ReceiveFile.h"

namespace ravelto {

class ReceivePlayer {
public:
    // Audio thread. The monitor plays whatever the position; the files only
    // when the host gives a sample position to place them by.
    void play(float* out0, float* out1, int length, bool hasSampleTime, std::int64_t position) noexcept;

    // Writer thread: the live monitoring audio's producer side.
    MonitorRing& monitorRing() noexcept { return monitor; }

    // Any thread.
    void setMonitorLevel(float level) noexcept { monitorLevel.store(level, std::memory_order_relaxed); }
    float getMonitorLevel() const noexcept { return monitorLevel.load(std::memory_order_relaxed); }
    std::uint64_t mixSkipped() const noexcept { return skipped.load(std::memory_order_relaxed); }
    std::int64_t lastPosition() const noexcept { return lastBlockPosition.load(std::memory_order_relaxed); }

    // Message thread: runs `change` on the file list under its lock.
    template <class Change>
    void withFiles(Change&& change) {
        std::lock_guard lock(filesMutex);
        change(files);
    }
    // For tests that hold the list busy.
    std::mutex& filesLock() noexcept { return filesMutex; }

private:
    MonitorRing monitor;
    std::atomic<float> monitorLevel{0.8f};
    std::atomic<std::int64_t> lastBlockPosition{0};
    std::atomic<std::uint64_t> skipped{0};
    std::vector<ReceiveFile> files;
    std::mutex filesMutex;
};

}  // namespace ravelto
