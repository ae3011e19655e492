#include "MonitorRing.h"

namespace ravelto {
namespace {
constexpr std::int32_t kMask = MonitorRing::kSize - 1;
static_assert((MonitorRing::kSize & kMask) == 0, "the ring size must be a power of two");
}  // namespace

MonitorRing::MonitorRing()
    : left(std::make_unique<float[]>(kSize)), right(std::make_unique<float[]>(kSize)) {}

int MonitorRing::available() const noexcept {
    return (writeIndex.load(std::memory_order_acquire) - readIndex.load(std::memory_order_acquire)) & kMask;
}

int MonitorRing::write(const float* inLeft, const float* inRight, int count) noexcept {
    const std::int32_t w = writeIndex.load(std::memory_order_relaxed);
    const std::int32_t r = readIndex.load(std::memory_order_acquire);
    const int space = kSize - 1 - ((w - r) & kMask);
    const int n = count < space ? count : space;
    for (int i = 0; i < n; ++i) {
        const std::int32_t at = (w + i) & kMask;
        left[at] = inLeft[i];
        right[at] = inRight != nullptr ? inRight[i] : inLeft[i];
    }
    writeIndex.store((w + n) & kMask, std::memory_order_release);
    return n;
}

int MonitorRing::play(float* out0, float* out1, int count, float level) noexcept {
    if (level <= kMutedLevel) {
        resyncPending = true;
        return 0;
    }
    std::int32_t r = readIndex.load(std::memory_order_relaxed);
    const std::int32_t w = writeIndex.load(std::memory_order_acquire);
    if (resyncPending) {
        resyncPending = false;
        r = w;  // drop what was buffered while muted: play fresh audio only
    }
    const int buffered = (w - r) & kMask;
    const int n = count < buffered ? count : buffered;
    for (int i = 0; i < n; ++i) {
        const std::int32_t at = (r + i) & kMask;
        out0[i] += left[at] * level;
        if (out1 != nullptr) out1[i] += right[at] * level;
    }
    readIndex.store((r + n) & kMask, std::memory_order_release);
    return n;
}

}  // namespace ravelto
