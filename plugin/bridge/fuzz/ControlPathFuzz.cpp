// Drives arbitrary bytes, in arbitrary chunks, through the plug-in's receive
// path and the control dispatcher, as the writer thread and the message
// thread run them. Nothing may throw, crash or leak; an acknowledgement
// that reaches the target must have come from an "ack" of a "hello".

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "bridge/BridgeLog.h"
#include "bridge/BridgeReceivePath.h"
#include "bridge/ControlMessages.h"

namespace {

void quiet(const char*) {}

struct CheckingTarget : ravelto::ControlTarget {
    void helloAcknowledged(const ravelto::HelloAck& ack) override {
        // Touch every field so the sanitizers see any bad value.
        volatile std::size_t sink = ack.uid.size() + (ack.stemSeq ? 1u : 0u) + (ack.crumbs ? 2u : 0u);
        (void)sink;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto previous = ravelto::setBridgeLogSink(quiet);
    (void)previous;
    if (size < 1)
        return 0;
    const std::size_t chunk = std::size_t(data[0]) * 7 + 1;
    ++data;
    --size;
    CheckingTarget target;
    auto counters = std::make_shared<ravelto::BridgeReceiveCounters>();
    ravelto::BridgeReceivePath path(
        [&target](nlohmann::json message) {
            if (!message.is_object())
                std::abort();  // only objects are ever posted
            ravelto::dispatchControl(message, target);
        },
        counters);
    for (std::size_t i = 0; i < size; i += chunk)
        path.feed(data + i, size - i < chunk ? size - i : chunk);
    if (path.pendingBytes() > size)
        std::abort();
    return 0;
}
