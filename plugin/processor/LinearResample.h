#pragma once

// Linear-interpolation resampling of a collaborator's file to the
// processor's rate: one pass, meant for monitoring accuracy rather than
// mastering quality.

#include <cstdint>
#include <vector>

namespace ravelto::processor {

// True when the file must be resampled: the rates differ by more than 1 Hz.
bool needsResampling(double processorRate, std::int32_t fileRate);

// The length after resampling `frames` by rate / fileRate: the ceiling of
// frames × ratio.
std::int64_t resampledLength(std::int64_t frames, double rate, std::int32_t fileRate);

// Output sample j takes position p = j ÷ ratio, i = floor(p), f = p − i and
// the value in[i] × (1 − f) + in[min(i + 1, n − 1)] × f.
std::vector<float> resampleLinear(const std::vector<float>& in, double rate, std::int32_t fileRate);

}  // namespace ravelto::processor
