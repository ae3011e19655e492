/*
 * Turns a sample rate into page-aligned buffer sizes, with the replay history derived from the
 * stem lane's figure so that both follow the same clamped rate.
 */
#include "bridge/LaneSizing.h"

#include <cmath>

namespace ravelto::bridge {
namespace {
constexpr std::uint64_t kPage = 4096;

// floor(24 × bytesPerSecond) rounded down to a page, plus one page.
std::uint64_t twentyFourSeconds(double sampleRate) {
    const double r = laneSizingRate(sampleRate);
    const double bytesPerSecond = 8.0 * r + 109.0 * r / 128.0;
    const auto t = static_cast<std::uint64_t>(std::floor(24.0 * bytesPerSecond));
    // At 48 kHz, t = 10,197,000 rounds down to 2489 pages, and the extra page makes 10,199,040.
    return t / kPage * kPage + kPage;
}
}  // namespace

double laneSizingRate(double sampleRate) {
    if (sampleRate >= 8000.0 && sampleRate <= 192000.0)
        return sampleRate;
    if (sampleRate > 192000.0)
        return 192000.0;
    return 48000.0;
}

std::uint64_t stemLaneCapacityFor(double sampleRate) { return twentyFourSeconds(sampleRate); }

std::uint64_t replayHistoryCapacityFor(double sampleRate) {
    const std::uint64_t twoSeconds = 2 * (twentyFourSeconds(sampleRate) / 24);
    // Rounds up to whole pages: 849,920 at 48 kHz becomes 208 pages, 851,968 bytes.
    const std::uint64_t rounded = (twoSeconds + kPage - 1) / kPage * kPage;
    return rounded < 64 ? 64 : rounded;
}

}  // namespace ravelto::bridge
