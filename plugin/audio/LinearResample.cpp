/*
 * Maps each output sample to a position in the input, computed afresh from its absolute index, so
 * consecutive blocks join without drift and no state is kept between calls.
 */
#include "audio/LinearResample.h"

#include <algorithm>
#include <cmath>

namespace ravelto::audio {

bool needsResampling(double processorRate, std::int32_t fileRate) noexcept {
    return std::fabs(processorRate - double(fileRate)) > 1.0;
}

std::int64_t resampledLength(std::int64_t frames, double rate, std::int32_t fileRate) noexcept {
    if (frames <= 0 || fileRate <= 0 || !(rate > 0.0))
        return 0;
    // Computed so that whole ratios come out exact (44,100 × 48000/44100 is
    // 48,000, not 48,001 from a rounding error in the ratio).
    const long double exact = (long double)frames * (long double)rate / (long double)fileRate;
    constexpr long double kLongest = (long double)(std::int64_t(1) << 61);
    // The negated test also catches an infinite result, which could not be converted to an
    // integer.
    if (!(exact < kLongest))
        return std::int64_t(1) << 61;
    return std::int64_t(std::ceil(exact - 1e-9L));
}

void addResampled(const std::vector<float>& in, double rate, std::int32_t fileRate, std::int64_t first,
                  std::size_t count, float* out) noexcept {
    const auto n = std::int64_t(in.size());
    if (n == 0 || first < 0 || fileRate <= 0 || !(rate > 0.0))
        return;
    const double step = double(fileRate) / rate;  // 1 ÷ ratio
    const float* src = in.data();
    for (std::size_t k = 0; k < count; ++k) {
        const double p = double(first + std::int64_t(k)) * step;
        // From 24,000 to 48,000 Hz the step is 0.5, so output 3 lies at 1.5, halfway between in[1]
        // and in[2]. Past the end both neighbours are the last sample, which is held.
        const auto i = p < double(n) ? std::min(std::int64_t(p), n - 1) : n - 1;
        const float f = float(p - double(i));
        const float a = src[i];
        const float b = src[std::min(i + 1, n - 1)];
        out[k] += a * (1.0f - f) + b * f;
    }
}

}  // namespace ravelto::audio
