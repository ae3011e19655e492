// The companion's bytes, on the bridge writer thread. The callback owns its
// parser; anything that touches the processor is posted to the message
// thread with the lifetime token, so it does nothing once the instance is
// being torn down.

#include "DebugLog.h"
#include "FrameReceiver.h"
#include "PluginProcessor.h"

namespace {

class RvControlHandler : public ravelto::wire::FrameHandler {
public:
    RvControlHandler(std::shared_ptr<std::atomic<bool>> aliveToken, RaveltoProcessor* instance)
        : alive(std::move(aliveToken)), processor(instance) {}

    void onControl(std::string_view text) override {
        const auto message = nlohmann::json::parse(text, nullptr, false);
        if (!message.is_object() || message.value("t", "") != "ack" || message.value("of", "") != "hello") return;
        bool stemSeq = false;
        bool crumbs = false;
        if (const auto caps = message.find("caps"); caps != message.end() && caps->is_array())
            for (const auto& cap : *caps) {
                stemSeq = stemSeq || cap == "stemSeq";
                crumbs = crumbs || cap == "crumbs";
            }
        juce::MessageManager::callAsync([token = alive, p = processor, stemSeq, crumbs] {
            if (token->load()) p->applyHelloAck(stemSeq, crumbs);
        });
    }

    void onBadHeader(ravelto::wire::BadHeader) override { raveltoLog("AUC: bad frame header — resyncing"); }

private:
    std::shared_ptr<std::atomic<bool>> alive;
    RaveltoProcessor* processor;
};

}  // namespace

ravelto::SocketClient::ReceiveCallback RaveltoProcessor::makeBridgeReceiveCallback() {
    struct Receive {
        ravelto::wire::FrameReceiver receiver{ravelto::wire::StreamDirection::FromCompanion};
        RvControlHandler handler;
    };
    auto state = std::make_shared<Receive>(Receive{ravelto::wire::FrameReceiver{ravelto::wire::StreamDirection::FromCompanion},
                                                   RvControlHandler{aliveToken, this}});
    return [state](const std::uint8_t* data, std::size_t length) { state->receiver.feed(data, length, state->handler); };
}

void RaveltoProcessor::applyHelloAck(bool stemSeq, bool crumbsCapable) {
    // The companion discards stem frames it already holds, so a redial may
    // replay the recent history.
    socket.setReplayEnabled(stemSeq);
    crumbsPass.capable = crumbsCapable;
}
