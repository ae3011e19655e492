#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// A transport like a DAW's: rolling at 120 bpm in 4/4, optionally recording,
// advanced by the host after every block.
class HostPlayHead : public juce::AudioPlayHead {
public:
    juce::Optional<PositionInfo> getPosition() const override;

    void reset(double sampleRate);
    void advance(int samples) { position += samples; }
    void setRecording(bool on) { recording = on; }
    juce::int64 samplePosition() const { return position; }

private:
    double rate = 48000.0;
    juce::int64 position = 0;
    bool recording = false;
};
