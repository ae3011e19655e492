#pragma once

// What the host's playhead said for one block, in plain types, so the
// witnesses can be driven without the plug-in framework. The processor
// converts the framework's position into this; tests build it by hand.

#include <cstdint>
#include <type_traits>
#include <utility>

namespace ravelto::witnesses {

struct PlayheadInfo {
    // False when there is no playhead or it gave no position; every other
    // item is then meaningless.
    bool hasPosition = false;

    bool hasTimeSignature = false;
    std::int32_t timeSigNumerator = 4;
    std::int32_t timeSigDenominator = 4;

    bool hasTimeInSeconds = false;
    double timeInSeconds = 0.0;

    bool hasPpqPosition = false;
    double ppqPosition = 0.0;

    bool hasBpm = false;
    double bpm = 120.0;

    bool hasTimeInSamples = false;
    std::int64_t timeInSamples = 0;

    // Frame rate as a base rate in whole frames per second (24, 25, 30, 60;
    // 0 when the host does not know) with the NTSC pull-down (x 1000/1001)
    // and drop-frame flags.
    bool hasFrameRate = false;
    std::int32_t frameRateBase = 0;
    bool frameRatePullDown = false;
    bool frameRateDrop = false;

    // The transport states are plain flags of a position: a position always
    // says whether it plays, records and loops.
    bool isPlaying = false;
    bool isRecording = false;
    bool isLooping = false;

    bool hasSampleTime() const noexcept { return hasPosition && hasTimeInSamples; }
};

// Asks the playhead again, for the steps that must see the host's answer at
// that moment rather than the one the block started with. A non-owning
// reference to a callable returning PlayheadInfo; it neither allocates nor
// outlives the callable it was made from.
class PlayheadSource {
public:
    template <class F, class = std::enable_if_t<!std::is_same_v<std::remove_cvref_t<F>, PlayheadSource>>>
    explicit PlayheadSource(F& callable) noexcept : context_(static_cast<void*>(&callable)), call_(&invoke<F>) {}

    PlayheadInfo ask() const { return call_(context_); }

private:
    template <class F>
    static PlayheadInfo invoke(void* c) {
        return (*static_cast<F*>(c))();
    }

    void* context_;
    PlayheadInfo (*call_)(void*);
};

}  // namespace ravelto::witnesses
