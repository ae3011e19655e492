#include "TransportSnapshot.h"

#include <atomic>

namespace ravelto {
namespace {

template <class T>
void storeWord(T& field, T value) noexcept {
    static_assert(std::atomic_ref<T>::is_always_lock_free);
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

template <class T>
T loadWord(T& field) noexcept {
    return std::atomic_ref<T>(field).load(std::memory_order_relaxed);
}

}  // namespace

void writeTransportSnapshot(GlobalPluginState& state, const PlayheadInfo& info) noexcept {
    if (info.hasTimeInSeconds) storeWord(state.timeInSeconds, info.timeInSeconds);
    if (info.hasPpqPosition) storeWord(state.ppqPosition, info.ppqPosition);
    if (info.hasBpm) storeWord(state.bpm, info.bpm);
    if (info.hasTimeSignature) {
        storeWord(state.timeSigNumerator, std::int32_t(info.timeSigNumerator));
        storeWord(state.timeSigDenominator, std::int32_t(info.timeSigDenominator));
    }
    if (info.hasTimeInSamples) storeWord(state.timeInSamples, std::int64_t(info.timeInSamples));
    state.transportCaptured.store(true, std::memory_order_release);
    state.transportSeq.fetch_add(1, std::memory_order_acq_rel);
}

TransportSnapshot readTransportSnapshot(GlobalPluginState& state) noexcept {
    TransportSnapshot s;
    s.transportSeq = state.transportSeq.load(std::memory_order_acquire);
    s.captured = state.transportCaptured.load(std::memory_order_acquire);
    s.timeInSeconds = loadWord(state.timeInSeconds);
    s.ppqPosition = loadWord(state.ppqPosition);
    s.bpm = loadWord(state.bpm);
    s.timeSigNumerator = loadWord(state.timeSigNumerator);
    s.timeSigDenominator = loadWord(state.timeSigDenominator);
    s.timeInSamples = loadWord(state.timeInSamples);
    return s;
}

}  // namespace ravelto
