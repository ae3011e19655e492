/*
 * Feeds socket bytes to the frame receiver, which reports what it finds through the handler; the
 * handler turns each report into a sink call or a counter update. A sink that was not supplied is
 * skipped, so its frames are dropped silently. The counters are shared with whoever created the
 * path and are updated atomically, so another thread can read them while bytes arrive.
 */
#include "bridge/BridgeReceivePath.h"

#include "bridge/BridgeJson.h"
#include "bridge/BridgeLog.h"

namespace ravelto::bridge {

BridgeReceivePath::Handler::Handler(BridgeReceiveSinks receiveSinks, std::shared_ptr<BridgeReceiveCounters> shared)
    : sinks_(std::move(receiveSinks)), counters_(std::move(shared)) {}

void BridgeReceivePath::Handler::onControl(std::string_view text) {
    // Empty when the text does not begin with a JSON object; such a frame is dropped without a log
    // line or a count.
    auto message = bridgejson::parseObject(text);
    if (message && sinks_.control)
        sinks_.control(std::move(*message));
}

void BridgeReceivePath::Handler::onLiveAudio(const wire::LiveAudioView& frame) {
    if (sinks_.live)
        sinks_.live->liveAudio(frame);
}

void BridgeReceivePath::Handler::onReceiveFile(const wire::ReceiveFileView& frame) {
    if (!sinks_.announce)
        return;
    sinks_.announce({wire::latin1ToUtf8(frame.name, frame.nameLength), frame.slot, frame.startSamples});
}

void BridgeReceivePath::Handler::onAppLinked(bool linked) {
    if (sinks_.appLinked)
        sinks_.appLinked(linked);
}

void BridgeReceivePath::Handler::onBadHeader(wire::BadHeader kind) {
    switch (kind) {
        case wire::BadHeader::Auc:
            bridgeLog("AUC: bad frame header — resyncing");
            break;
        case wire::BadHeader::Aul:
            bridgeLog("AUL: bad frame header — resyncing");
            break;
        case wire::BadHeader::Aus:
            // Returns rather than breaks, so this kind is neither logged nor added to badFrames.
            return;  // the plug-in never reads stem frames
    }
    counters_->badFrames.fetch_add(1, std::memory_order_relaxed);
}

void BridgeReceivePath::Handler::onResync(std::size_t bytes) {
    counters_->resyncBytes.fetch_add(bytes, std::memory_order_relaxed);
}

BridgeReceivePath::BridgeReceivePath(BridgeReceiveSinks sinks, std::shared_ptr<BridgeReceiveCounters> counters)
    : handler_(std::move(sinks), std::move(counters)) {}

// For callers that want control messages only: the announce, link and live audio sinks stay empty,
// and the handler's checks skip them.
BridgeReceivePath::BridgeReceivePath(PostControl post, std::shared_ptr<BridgeReceiveCounters> counters)
    : BridgeReceivePath(BridgeReceiveSinks{std::move(post), {}, {}, {}}, std::move(counters)) {}

void BridgeReceivePath::feed(const std::uint8_t* data, std::size_t length) noexcept {
    try {
        // Sinks called during this feed run inside the try as well, so an exception from one of
        // them also clears the pending bytes.
        receiver_.feed(data, length, handler_);
    } catch (...) {
        // Out of memory while buffering: start over at the next frame rather
        // than let the exception end the reactor thread (and the host).
        receiver_.clear();
        bridgeLog("BRIDGE: receive buffer could not grow — pending bytes dropped");
    }
}

}  // namespace ravelto::bridge
