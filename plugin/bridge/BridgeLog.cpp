#include "bridge/BridgeLog.h"

#include <atomic>

#include "diagnostics/DebugLog.h"

namespace ravelto {
namespace {
std::atomic<BridgeLogSink> rvLogSink{nullptr};
}

void bridgeLog(const char* text) {
    const BridgeLogSink sink = rvLogSink.load(std::memory_order_acquire);
    if (sink != nullptr)
        sink(text);
    else
        raveltoLog(text);
}

BridgeLogSink setBridgeLogSink(BridgeLogSink sink) { return rvLogSink.exchange(sink, std::memory_order_acq_rel); }

}  // namespace ravelto
