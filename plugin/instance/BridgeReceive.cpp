// The companion's bytes, on the bridge's reactor thread. The callback owns its
// receive path and shares the live monitor with the instance; control
// messages, file announcements and the cloud-link flag are posted to the
// message thread to run inside the instance's lifetime gate, so they do
// nothing once it is being torn down, and its teardown waits for one
// already running.

#include "bridge/BridgeLog.h"
#include "bridge/BridgeReceivePath.h"
#include "diagnostics/DebugLog.h"
#include "instance/Instance.h"

namespace ravelto::instance {

ravelto::bridge::SocketClient::ReceiveCallback Instance::makeBridgeReceiveCallback() {
    // Runs `call` on the message thread unless the instance has gone by
    // then. The poster is the port's own and outlives the instance.
    auto postWhileAlive = [post = host_.messageThreadPoster(), gate = gate_](std::function<void()> call) {
        post([gate, call = std::move(call)] { gate->runWhileOpen(call); });
    };
    ravelto::bridge::BridgeReceiveSinks sinks;
    sinks.control = [postWhileAlive, p = this](nlohmann::json message) {
        postWhileAlive([p, m = std::move(message)] { p->handleBridgeControl(m); });
    };
    sinks.announce = [postWhileAlive, p = this](ravelto::bridge::ReceiveAnnouncement a) {
        postWhileAlive([p, a = std::move(a)] { p->handleReceiveFrame(a.fileName, a.slot, a.startSamples); });
    };
    // Kept in step on the message thread, in the order of the frames and
    // the "cloud" messages around it.
    sinks.appLinked = [postWhileAlive, p = this](bool linked) {
        postWhileAlive([p, linked] { p->session_.setAppLinked(linked); });
    };
    sinks.live = receivePlayer_.liveMonitor();
    auto path = std::make_shared<ravelto::bridge::BridgeReceivePath>(std::move(sinks), receiveCounters_);
    return [path](const std::uint8_t* data, std::size_t length) { path->feed(data, length); };
}

void Instance::handleBridgeControl(const nlohmann::json& message) {
    ravelto::bridge::dispatchControl(message, control_);
}

}  // namespace ravelto::instance
