#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace ravelto::test_host {

// A transport like a DAW's: at 120 bpm in 4/4, rolling (advanced by the
// host after every block) or parked, optionally recording.
class HostPlayHead : public juce::AudioPlayHead {
public:
    juce::Optional<PositionInfo> getPosition() const override;

    void reset(double sampleRate);
    void advance(int samples) {
        if (playing)
            position += samples;
    }
    void setRecording(bool on) { recording = on; }
    void setPlaying(bool on) { playing = on; }
    void locate(juce::int64 samples) { position = samples; }
    juce::int64 samplePosition() const { return position; }

private:
    double rate = 48000.0;
    juce::int64 position = 0;
    bool recording = false;
    bool playing = true;
};

}  // namespace ravelto::test_host
