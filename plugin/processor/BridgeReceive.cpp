// The companion's bytes, on the bridge writer thread. The callback owns its
// receive path and shares the live monitor with the instance; control
// messages, file announcements and the cloud-link flag are posted to the
// message thread to run inside the instance's lifetime gate, so they do
// nothing once it is being torn down, and its teardown waits for one
// already running.

#include "bridge/BridgeLog.h"
#include "bridge/BridgeReceivePath.h"
#include "diagnostics/DebugLog.h"
#include "processor/PluginProcessor.h"

namespace ravelto::processor {

namespace {

// Runs `call` on the message thread unless the instance has gone by then.
template <class Call>
void rvPostWhileAlive(const std::shared_ptr<ravelto::processor::LifetimeGate>& gate, Call call) {
    juce::MessageManager::callAsync([gate, call = std::move(call)]() mutable { gate->runWhileOpen(call); });
}

}  // namespace

ravelto::bridge::SocketClient::ReceiveCallback RaveltoProcessor::makeBridgeReceiveCallback() {
    ravelto::bridge::BridgeReceiveSinks sinks;
    sinks.control = [gate = messageGate_, p = this](nlohmann::json message) {
        rvPostWhileAlive(gate, [p, m = std::move(message)] { p->handleBridgeControl(m); });
    };
    sinks.announce = [gate = messageGate_, p = this](ravelto::bridge::ReceiveAnnouncement a) {
        rvPostWhileAlive(gate, [p, a = std::move(a)] { p->handleReceiveFrame(a.fileName, a.slot, a.startSamples); });
    };
    // Kept in step on the message thread, in the order of the frames and
    // the "cloud" messages around it.
    sinks.appLinked = [gate = messageGate_, p = this](bool linked) {
        rvPostWhileAlive(gate, [p, linked] { p->session_.setAppLinked(linked); });
    };
    sinks.live = receivePlayer_.liveMonitor();
    auto path = std::make_shared<ravelto::bridge::BridgeReceivePath>(std::move(sinks), receiveCounters_);
    return [path](const std::uint8_t* data, std::size_t length) { path->feed(data, length); };
}

void RaveltoProcessor::handleBridgeControl(const nlohmann::json& message) {
    JUCE_ASSERT_MESSAGE_THREAD
    ravelto::bridge::dispatchControl(message, control_);
}

}  // namespace ravelto::processor
