#pragma once

// The plug-in's half of the receiving bridge, on the writer thread: cuts the
// companion's bytes into frames, counts and logs what it must skip, and hands
// each control object to `post` (which carries it to the message thread).
//
// Nothing the companion sends can make it throw: a control payload that is
// not a JSON object is dropped, and anything a library throws (an allocation
// that fails while a frame is buffered) is caught here and costs the pending
// bytes, never the host process.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "bridge/ControlMessages.h"
#include "bridge/FrameReceiver.h"

namespace ravelto {

class BridgeReceivePath {
public:
    using PostControl = std::function<void(nlohmann::json message)>;

    BridgeReceivePath(PostControl post, std::shared_ptr<BridgeReceiveCounters> counters);

    // One chunk read from the socket. Never throws.
    void feed(const std::uint8_t* data, std::size_t length) noexcept;

    std::size_t pendingBytes() const { return receiver.pendingBytes(); }

private:
    class Handler : public wire::FrameHandler {
    public:
        Handler(PostControl post, std::shared_ptr<BridgeReceiveCounters> counters);
        void onControl(std::string_view text) override;
        void onBadHeader(wire::BadHeader kind) override;
        void onResync(std::size_t bytes) override;

    private:
        PostControl post;
        std::shared_ptr<BridgeReceiveCounters> counters;
    };

    wire::FrameReceiver receiver{wire::StreamDirection::FromCompanion};
    Handler handler;
};

}  // namespace ravelto
