#pragma once

#include <cstring>
#include <string_view>

#include "processor/PluginProcessor.h"

// The Receive step of the audio path for one block at host position `at`.
inline void playReceiveAt(ravelto::instance::Instance& instance, juce::AudioBuffer<float>& buffer, std::int64_t at) {
    ravelto::witnesses::PlayheadInfo position;
    position.hasPosition = true;
    position.hasTimeInSamples = true;
    position.timeInSamples = at;
    const ravelto::instance::AudioBlock block{buffer.getArrayOfWritePointers(), buffer.getNumChannels(),
                                              buffer.getNumSamples(), buffer.hasBeenCleared(), 2};
    instance.playReceive(block, position);
}

// A rolling transport at 120 bpm, advanced by the test after each block.
class TestPlayHead : public juce::AudioPlayHead {
public:
    juce::Optional<PositionInfo> getPosition() const override {
        if (!present)
            return {};
        PositionInfo info;
        info.setTimeInSamples(position);
        info.setTimeInSeconds(double(position) / 48000.0);
        info.setBpm(120.0);
        info.setIsPlaying(true);
        info.setIsRecording(recording);
        return info;
    }
    juce::int64 position = 0;
    bool recording = false;
    bool present = true;
};
