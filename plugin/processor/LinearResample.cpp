/*
 * Converts samples to the processor's rate: the output length is fixed first, then each output
 * sample is blended from two neighbouring input samples.
 */
#include "processor/LinearResample.h"

#include <algorithm>
#include <cmath>

namespace ravelto::processor {

bool needsResampling(double processorRate, std::int32_t fileRate) {
    return std::fabs(processorRate - double(fileRate)) > 1.0;
}

std::int64_t resampledLength(std::int64_t frames, double rate, std::int32_t fileRate) {
    if (frames <= 0 || fileRate <= 0)
        return 0;
    // Computed so that whole ratios come out exact (44,100 × 48000/44100 is
    // 48,000, not 48,001 from a rounding error in the ratio).
    const long double exact = (long double)frames * (long double)rate / (long double)fileRate;
    // The small subtraction keeps a rounding error just above a whole number from adding a sample.
    // 100 frames from 44100 to 48000 give 108.84, so 109.
    return std::int64_t(std::ceil(exact - 1e-9L));
}

std::vector<float> resampleLinear(const std::vector<float>& in, double rate, std::int32_t fileRate) {
    const auto n = std::int64_t(in.size());
    const std::int64_t length = resampledLength(n, rate, fileRate);
    std::vector<float> out(static_cast<std::size_t>(length));
    if (length == 0)
        return out;
    const double step = double(fileRate) / rate;  // 1 ÷ ratio
    const float* src = in.data();
    for (std::int64_t j = 0; j < length; ++j) {
        const double p = double(j) * step;
        // Both indexes are clamped to the last sample. Doubling two samples, j = 3 gives p = 1.5
        // and i = 1, and both neighbours are in[1], so the end holds its value.
        const auto i = std::min(std::int64_t(p), n - 1);
        const float f = float(p - double(i));
        const float a = src[i];
        const float b = src[std::min(i + 1, n - 1)];
        out[std::size_t(j)] = a * (1.0f - f) + b * f;
    }
    return out;
}

}  // namespace ravelto::processor
