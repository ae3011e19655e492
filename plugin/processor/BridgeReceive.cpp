// The companion's bytes, on the bridge writer thread. The callback owns its
// receive path; control messages are posted to the message thread with the
// lifetime token, so they do nothing once the instance is being torn down.

#include "bridge/BridgeLog.h"
#include "bridge/BridgeReceivePath.h"
#include "diagnostics/DebugLog.h"
#include "processor/PluginProcessor.h"

namespace {

// The processor as the dispatcher's target, for the length of one message.
struct RvControlTarget : ravelto::ControlTarget {
    explicit RvControlTarget(RaveltoProcessor& p) : processor(p) {}
    void helloAcknowledged(const ravelto::HelloAck& ack) override { processor.applyHelloAck(ack); }
    RaveltoProcessor& processor;
};

}  // namespace

ravelto::SocketClient::ReceiveCallback RaveltoProcessor::makeBridgeReceiveCallback() {
    auto post = [token = aliveToken, p = this](nlohmann::json message) {
        juce::MessageManager::callAsync([token, p, m = std::move(message)] {
            if (token->load())
                p->handleBridgeControl(m);
        });
    };
    auto path = std::make_shared<ravelto::BridgeReceivePath>(std::move(post), receiveCounters);
    return [path](const std::uint8_t* data, std::size_t length) { path->feed(data, length); };
}

void RaveltoProcessor::handleBridgeControl(const nlohmann::json& message) {
    JUCE_ASSERT_MESSAGE_THREAD
    RvControlTarget target(*this);
    ravelto::dispatchControl(message, target);
}

void RaveltoProcessor::applyHelloAck(const ravelto::HelloAck& ack) {
    if (!ack.uid.empty() && ack.uid != identity.uid())
        raveltoLog("BRIDGE: uid re-keyed by companion (duplicate instance)");
    // Only ever set here; each successful dial clears it, so every
    // connection must announce it again.
    if (ack.crumbs)
        crumbsPass.capable = true;
    if (ack.stemSeq != socket.replayEnabled())
        raveltoLog(ack.stemSeq ? "BRIDGE: companion dedups stem packets by seq (stemSeq) — re-dials replay the last 2 s"
                               : "BRIDGE: companion lacks stemSeq — re-dials do not replay");
    // The companion discards stem frames it already holds, so a redial may
    // replay the recent history.
    socket.setReplayEnabled(ack.stemSeq);
}
