#include "takes/witnesses/TransportSnapshot.h"

#include <atomic>

namespace ravelto::witnesses {
namespace {
// A capture is a handful of stores; this many reads all overlapping writes
// means the writer was preempted half-way, and the tick does not wait for it.
constexpr int kReadAttempts = 64;
}  // namespace

bool writeTransportSnapshot(ravelto::takes::SharedTakeState& state, const PlayheadInfo& info, CapturePause pause,
                            void* context) noexcept {
    const bool written = state.transport.tryUpdate([&info](ravelto::takes::TransportCapture& t) noexcept {
        if (info.hasTimeInSeconds)
            t.timeInSeconds = info.timeInSeconds;
        if (info.hasPpqPosition)
            t.ppqPosition = info.ppqPosition;
        if (info.hasBpm)
            t.bpm = info.bpm;
        if (info.hasTimeSignature) {
            t.timeSigNumerator = std::int32_t(info.timeSigNumerator);
            t.timeSigDenominator = std::int32_t(info.timeSigDenominator);
        }
        if (info.hasTimeInSamples)
            t.timeInSamples = std::int64_t(info.timeInSamples);
    });
    if (!written)
        return false;
    if (pause != nullptr)
        pause(CaptureStage::ValuesPublished, context);
    state.transportCaptured.store(true, std::memory_order_release);
    if (pause != nullptr)
        pause(CaptureStage::CaptureFlagSet, context);
    // Wraps (an atomic add does); only ever compared for change.
    state.transportSeq.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

TransportSnapshot readTransportSnapshot(const ravelto::takes::SharedTakeState& state) noexcept {
    TransportSnapshot s;
    // The count, then the flag, then the values: see the header.
    s.transportSeq = state.transportSeq.load(std::memory_order_acquire);
    s.captured = state.transportCaptured.load(std::memory_order_acquire);
    ravelto::takes::TransportCapture capture;
    std::uint64_t version = 0;
    s.consistent = state.transport.read(capture, version, kReadAttempts);
    static_cast<ravelto::takes::TransportCapture&>(s) = capture;
    return s;
}

}  // namespace ravelto::witnesses
