/*
 * Derives every time field from one sample count, so samples, seconds and beats cannot drift
 * apart.
 */
#include "test-host/HostPlayHead.h"

namespace ravelto::test_host {

void HostPlayHead::reset(double sampleRate) {
    rate_ = sampleRate;
    position_ = 0;
    playing_ = true;
}

juce::Optional<juce::AudioPlayHead::PositionInfo> HostPlayHead::getPosition() const {
    PositionInfo info;
    constexpr double bpm = 120.0;
    const double seconds = double(position_) / rate_;
    info.setTimeInSamples(position_);
    info.setTimeInSeconds(seconds);
    info.setBpm(bpm);
    info.setTimeSignature(TimeSignature{4, 4});
    info.setPpqPosition(seconds * bpm / 60.0);
    // In quarter notes: sample 132000 at 48000 Hz is 2.75 s, or 5.5 quarters, so the bar began at
    // 4.
    info.setPpqPositionOfLastBarStart(std::floor(seconds * bpm / 60.0 / 4.0) * 4.0);
    info.setIsPlaying(playing_);
    info.setIsRecording(recording_);
    return info;
}

}  // namespace ravelto::test_host
