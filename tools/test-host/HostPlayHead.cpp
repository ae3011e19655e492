#include "test-host/HostPlayHead.h"

namespace ravelto::test_host {

void HostPlayHead::reset(double sampleRate) {
    rate = sampleRate;
    position = 0;
    playing = true;
}

juce::Optional<juce::AudioPlayHead::PositionInfo> HostPlayHead::getPosition() const {
    PositionInfo info;
    constexpr double bpm = 120.0;
    const double seconds = double(position) / rate;
    info.setTimeInSamples(position);
    info.setTimeInSeconds(seconds);
    info.setBpm(bpm);
    info.setTimeSignature(TimeSignature{4, 4});
    info.setPpqPosition(seconds * bpm / 60.0);
    info.setPpqPositionOfLastBarStart(std::floor(seconds * bpm / 60.0 / 4.0) * 4.0);
    info.setIsPlaying(playing);
    info.setIsRecording(recording);
    return info;
}

}  // namespace ravelto::test_host
