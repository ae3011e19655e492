#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class RaveltoProcessor;

// The plug-in window: shows which track this instance serves and its session.
class RaveltoEditor : public juce::AudioProcessorEditor, private juce::Timer {
public:
    explicit RaveltoEditor(RaveltoProcessor& instance);
    ~RaveltoEditor() override;

    void paint(juce::Graphics& g) override;

private:
    void timerCallback() override { repaint(); }

    RaveltoProcessor& owner;
};
