#pragma once

// The companion's live monitoring audio (AUL frames) on its way into the
// monitor ring: the bridge's reactor thread converts each frame straight into
// the ring, the audio thread plays it. Shared by the instance and its receive
// callback, which may outlive the instance, so everything the reactor touches
// lives here.
//
// Threads: acceptLiveAudio on the reactor thread only (the ring's producer);
// the ring's consumer side on the audio thread; the role flag and the level
// are stored by the instance and read here without a lock.

#include <atomic>
#include <cstdint>

#include "audio/MonitorRing.h"
#include "bridge/BridgeReceivePath.h"

namespace ravelto::audio {

class LiveMonitor final : public bridge::LiveAudioSink {
public:
    explicit LiveMonitor(std::shared_ptr<bridge::BridgeReceiveCounters> counters);

    // Writer thread: one AUL frame. Only an instance whose effective role is
    // Receive takes it; a silent monitor counts the frames and buffers
    // nothing; what does not fit into the ring is cut from the frame's tail
    // and counted as overflow.
    void liveAudio(const wire::LiveAudioView& frame) noexcept override;

    MonitorRing ring;
    std::atomic<float> level{0.8f};
    std::atomic<bool> receiving{false};  // the effective role is Receive
    std::atomic<std::uint64_t> framesReceived{0};

private:
    std::shared_ptr<bridge::BridgeReceiveCounters> counters_;
};

}  // namespace ravelto::audio
