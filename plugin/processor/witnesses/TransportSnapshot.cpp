#include "processor/witnesses/TransportSnapshot.h"

#include <atomic>

namespace ravelto::witnesses {
namespace {
// A capture is a handful of stores; this many reads all overlapping writes
// means the writer was preempted half-way, and the tick does not wait for it.
constexpr int kReadAttempts = 64;
}  // namespace

bool writeTransportSnapshot(processor::SharedTakeState& state, const PlayheadInfo& info) noexcept {
    const bool written = state.transport.tryUpdate([&info](processor::TransportCapture& t) noexcept {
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
        t.transportSeq = std::int32_t(std::uint32_t(t.transportSeq) + 1u);  // wraps like the counter it was
    });
    if (written)
        state.transportCaptured.store(true, std::memory_order_release);
    return written;
}

TransportSnapshot readTransportSnapshot(const processor::SharedTakeState& state) noexcept {
    TransportSnapshot s;
    // The flag first: a capture that set it is then in the cell for the read.
    s.captured = state.transportCaptured.load(std::memory_order_acquire);
    processor::TransportCapture capture;
    std::uint64_t version = 0;
    s.consistent = state.transport.read(capture, version, kReadAttempts);
    static_cast<processor::TransportCapture&>(s) = capture;
    return s;
}

}  // namespace ravelto::witnesses
