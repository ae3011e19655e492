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
        if (playing_)
            position_ += samples;
    }
    void setRecording(bool on) { recording_ = on; }
    void setPlaying(bool on) { playing_ = on; }
    void locate(juce::int64 samples) { position_ = samples; }
    juce::int64 samplePosition() const { return position_; }

private:
    double rate_ = 48000.0;
    juce::int64 position_ = 0;
    bool recording_ = false;
    bool playing_ = true;
};

}  // namespace ravelto::test_host
