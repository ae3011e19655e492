#pragma once

// Linear-interpolation resampling of a collaborator's file to the host's
// rate, done as the file plays (ReceiveMix): one pass, meant for monitoring
// accuracy rather than mastering quality.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ravelto::audio {

// True when the file must be resampled: the rates differ by more than 1 Hz.
bool needsResampling(double processorRate, std::int32_t fileRate) noexcept;

// The length after resampling `frames` by rate / fileRate: the ceiling of
// frames × ratio (held at 2^61, far past any timeline).
std::int64_t resampledLength(std::int64_t frames, double rate, std::int32_t fileRate) noexcept;

// Adds output samples `first` to `first + count - 1` of `in` resampled by
// rate / fileRate into `out`. Output sample j takes position p = j ÷ ratio,
// i = floor(p), f = p − i and the value in[i] × (1 − f) + in[min(i + 1, n − 1)]
// × f. Audio thread: no allocation.
void addResampled(const std::vector<float>& in, double rate, std::int32_t fileRate, std::int64_t first,
                  std::size_t count, float* out) noexcept;

}  // namespace ravelto::audio
