#include "bridge/BridgeReceivePath.h"

#include "bridge/BridgeJson.h"
#include "bridge/BridgeLog.h"

namespace ravelto::bridge {

BridgeReceivePath::Handler::Handler(BridgeReceiveSinks receiveSinks, std::shared_ptr<BridgeReceiveCounters> shared)
    : sinks(std::move(receiveSinks)), counters(std::move(shared)) {}

void BridgeReceivePath::Handler::onControl(std::string_view text) {
    auto message = bridgejson::parseObject(text);
    if (message && sinks.control)
        sinks.control(std::move(*message));
}

void BridgeReceivePath::Handler::onLiveAudio(const wire::LiveAudioView& frame) {
    if (sinks.live)
        sinks.live->liveAudio(frame);
}

void BridgeReceivePath::Handler::onReceiveFile(const wire::ReceiveFileView& frame) {
    if (!sinks.announce)
        return;
    sinks.announce({wire::latin1ToUtf8(frame.name, frame.nameLength), frame.slot, frame.startSamples});
}

void BridgeReceivePath::Handler::onAppLinked(bool linked) {
    if (sinks.appLinked)
        sinks.appLinked(linked);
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
            return;  // the plug-in never reads stem frames
    }
    counters->badFrames.fetch_add(1, std::memory_order_relaxed);
}

void BridgeReceivePath::Handler::onResync(std::size_t bytes) {
    counters->resyncBytes.fetch_add(bytes, std::memory_order_relaxed);
}

BridgeReceivePath::BridgeReceivePath(BridgeReceiveSinks sinks, std::shared_ptr<BridgeReceiveCounters> counters)
    : handler(std::move(sinks), std::move(counters)) {}

BridgeReceivePath::BridgeReceivePath(PostControl post, std::shared_ptr<BridgeReceiveCounters> counters)
    : BridgeReceivePath(BridgeReceiveSinks{std::move(post), {}, {}, {}}, std::move(counters)) {}

void BridgeReceivePath::feed(const std::uint8_t* data, std::size_t length) noexcept {
    try {
        receiver.feed(data, length, handler);
    } catch (...) {
        // Out of memory while buffering: start over at the next frame rather
        // than let the exception end the writer thread (and the host).
        receiver.clear();
        bridgeLog("BRIDGE: receive buffer could not grow — pending bytes dropped");
    }
}

}  // namespace ravelto::bridge
