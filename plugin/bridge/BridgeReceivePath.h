#pragma once

// The plug-in's half of the receiving bridge, on the reactor thread: cuts the
// companion's bytes into frames, counts and logs what it must skip, converts
// live audio straight into the monitor (LiveAudioSink), and hands control
// objects, file announcements and the cloud-link flag to callbacks that carry
// them to the message thread.
//
// Nothing the companion sends can make it throw: a control payload that is
// not a JSON object is dropped, and anything a library throws (an allocation
// that fails while a frame is buffered) is caught here and costs the pending
// bytes, never the host process.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/ControlMessages.h"
#include "bridge/FrameReceiver.h"

namespace ravelto::bridge {

// Where AUL frames go, on the reactor thread: must neither wait nor allocate.
class LiveAudioSink {
public:
    virtual ~LiveAudioSink() = default;
    virtual void liveAudio(const wire::LiveAudioView& frame) noexcept = 0;
};

// An RCV frame: a collaborator's file announced by name.
struct ReceiveAnnouncement {
    std::string fileName;   // ISO 8859-1 on the wire, UTF-8 here; cut at the first zero byte
    std::uint8_t slot = 0;  // 0: any slot
    std::int64_t startSamples = 0;
};

struct BridgeReceiveSinks {
    std::function<void(nlohmann::json message)> control;
    std::function<void(ReceiveAnnouncement announcement)> announce;
    std::function<void(bool linked)> appLinked;
    std::shared_ptr<LiveAudioSink> live;
};

class BridgeReceivePath {
public:
    using PostControl = std::function<void(nlohmann::json message)>;

    BridgeReceivePath(BridgeReceiveSinks sinks, std::shared_ptr<BridgeReceiveCounters> counters);
    BridgeReceivePath(PostControl post, std::shared_ptr<BridgeReceiveCounters> counters);

    // One chunk read from the socket. Never throws.
    void feed(const std::uint8_t* data, std::size_t length) noexcept;

    std::size_t pendingBytes() const { return receiver_.pendingBytes(); }

private:
    class Handler : public wire::FrameHandler {
    public:
        Handler(BridgeReceiveSinks sinks, std::shared_ptr<BridgeReceiveCounters> counters);
        void onControl(std::string_view text) override;
        void onLiveAudio(const wire::LiveAudioView& frame) override;
        void onReceiveFile(const wire::ReceiveFileView& frame) override;
        void onAppLinked(bool linked) override;
        void onBadHeader(wire::BadHeader kind) override;
        void onResync(std::size_t bytes) override;

    private:
        BridgeReceiveSinks sinks_;
        std::shared_ptr<BridgeReceiveCounters> counters_;
    };

    wire::FrameReceiver receiver_{wire::StreamDirection::FromCompanion};
    Handler handler_;
};

}  // namespace ravelto::bridge
