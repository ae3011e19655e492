#pragma once

// The receiving side of the audio path: collaborators' live monitoring audio
// and their queued files, played into a Receive track's output.
//
// Threads: play() runs on the host's audio thread and never waits: the file
// list is an immutable snapshot taken without a lock. The monitor ring is
// filled by the bridge's reactor thread (its one producer) through the shared
// LiveMonitor. The file list is changed on the message thread (files()).

#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/LiveMonitor.h"
#include "audio/ReceiveFileList.h"

namespace ravelto::audio {

class ReceivePlayer {
public:
    explicit ReceivePlayer(std::shared_ptr<bridge::BridgeReceiveCounters> counters = nullptr);

    // The host's rate from now on (called at prepare, before audio runs at
    // it). Queued files follow it as they play; a rate that is not a
    // positive number is ignored.
    void prepare(double sampleRate) noexcept;
    double rate() const noexcept { return rate_.load(std::memory_order_relaxed); }

    // Audio thread. The monitor plays whatever the position; the files only
    // when the host gives a sample position to place them by.
    void play(float* out0, float* out1, int length, bool hasSampleTime, std::int64_t position) noexcept;

    // Shared with the receive callback (reactor thread).
    const std::shared_ptr<LiveMonitor>& liveMonitor() const noexcept { return live_; }
    MonitorRing& monitorRing() noexcept { return live_->ring; }

    // Any thread.
    void setMonitorLevel(float level) noexcept { live_->level.store(level, std::memory_order_relaxed); }
    float getMonitorLevel() const noexcept { return live_->level.load(std::memory_order_relaxed); }
    void setReceiving(bool receiving) noexcept { live_->receiving.store(receiving, std::memory_order_relaxed); }
    // Blocks whose files were not mixed: none since the list became a
    // snapshot (kept for the "receive-mix-skip" episode, which stays quiet).
    std::uint64_t mixSkipped() const noexcept { return 0; }
    std::int64_t lastPosition() const noexcept { return lastBlockPosition_.load(std::memory_order_relaxed); }
    std::uint64_t liveFramesReceived() const noexcept { return live_->framesReceived.load(std::memory_order_relaxed); }

    // Message thread.
    ReceiveFileList& files() noexcept { return fileList_; }

private:
    std::shared_ptr<LiveMonitor> live_;
    std::atomic<std::int64_t> lastBlockPosition_{0};
    std::atomic<double> rate_{48000.0};  // as the processor's until its first prepare
    ReceiveFileList fileList_;
};

}  // namespace ravelto::audio
