// Drives arbitrary bytes, in arbitrary chunks, through the plug-in's receive
// path and the control handler, as the reactor thread and the message thread
// run them. Nothing may throw, crash or leak.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "bridge/BridgeLog.h"
#include "bridge/BridgeReceivePath.h"
#include "bridge/ControlHandler.h"
#include "bridge/ControlMessages.h"

namespace {

void quiet(const char*) {}

// The instance as the control handler sees it: takes every call, keeps
// nothing, and checks the values it is handed.
struct SilentHost final : ravelto::bridge::ControlHost {
    bool isReceive() override { return true; }
    std::string instanceUid() override { return "0123456789abcdef0123456789abcdef"; }
    void recordCrumb(ravelto::diagnostics::CrumbKind, std::int64_t, std::int64_t) override {}
    bool exchangeAppLinked(bool linked) override { return std::exchange(appLinked, linked); }
    bool exchangeIdentityBound(bool bound) override { return std::exchange(identityBound, bound); }
    std::int32_t exchangeLiveScriptState(std::int32_t state) override { return std::exchange(liveScript, state); }
    bool claimTakeTruthSaid() override { return !std::exchange(takeTruth, true); }
    const char* takeCaseName() override { return "unknown"; }
    void setCrumbsCapable() override {}
    bool replayEnabled() override { return replay; }
    void setReplayEnabled(bool enabled) override { replay = enabled; }
    void loadReceiveFile(const std::string& path, std::int64_t) override { touch(path); }
    void replaceReceiveFile(const std::string& path, std::int64_t) override { touch(path); }
    std::string subscribedSource() override { return {}; }
    void setSubscription(const std::string& source) override { touch(source); }
    void sendBridgeJson(const ravelto::bridgejson::Message& message) override {
        touch(ravelto::bridgejson::write(message));
    }
    void sendCrumbs(std::int64_t id) override {
        if (id < -1)
            std::abort();  // an id is -1 or a whole non-negative number
    }
    static void touch(const std::string& text) {
        volatile std::size_t sink = text.size();
        (void)sink;
    }
    bool appLinked = false, identityBound = false, takeTruth = false, replay = false;
    std::int32_t liveScript = -1;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto previous = ravelto::bridge::setBridgeLogSink(quiet);
    (void)previous;
    if (size < 1)
        return 0;
    const std::size_t chunk = std::size_t(data[0]) * 7 + 1;
    ++data;
    --size;
    SilentHost host;
    ravelto::bridge::ControlHandler handler(host);
    auto counters = std::make_shared<ravelto::bridge::BridgeReceiveCounters>();
    ravelto::bridge::BridgeReceiveSinks sinks;
    sinks.control = [&handler](nlohmann::json message) {
        if (!message.is_object())
            std::abort();  // only objects are ever posted
        ravelto::bridge::dispatchControl(message, handler);
    };
    sinks.announce = [](ravelto::bridge::ReceiveAnnouncement announcement) {
        if (announcement.fileName.find('\0') != std::string::npos)
            std::abort();  // a name is cut at its first zero byte
    };
    ravelto::bridge::BridgeReceivePath path(std::move(sinks), counters);
    for (std::size_t i = 0; i < size; i += chunk)
        path.feed(data + i, size - i < chunk ? size - i : chunk);
    if (path.pendingBytes() > size)
        std::abort();
    return 0;
}
