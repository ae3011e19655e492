#pragma once

// The plug-in as the framework sees it: JUCE glue around one Instance. It
// owns the bus layout, the bypass parameter and the 33 ms timer, turns the
// framework's buffers and playhead into the instance's terms, and answers
// the instance's host port from the framework.

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

#include "instance/Instance.h"
#include "processor/JuceHostPort.h"

namespace ravelto::processor {

class RaveltoProcessor : public juce::AudioProcessor, private juce::Timer {
public:
    static constexpr int kTickMs = 33;
    static constexpr int kRemoteOutputs = 8;

    RaveltoProcessor();
    ~RaveltoProcessor() override;

    // Double precision stays the framework's default; keep its overloads visible.
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    const juce::String getName() const override { return "Ravelto"; }
    void prepareToPlay(double sampleRate, int maximumBlockSize) override;
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed(juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override { return instance_->tailLengthSeconds(); }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorParameter* getBypassParameter() const override { return bypass_; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    void updateTrackProperties(const TrackProperties& properties) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    instance::Instance& instance() { return *instance_; }
    const instance::Instance& instance() const { return *instance_; }

private:
    static BusesProperties makeBuses();
    void timerCallback() override { instance_->tick(); }

    juce::AudioParameterBool* bypass_ = nullptr;
    JuceHostPort hostPort_{*this, bypass_};
    std::unique_ptr<instance::Instance> instance_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RaveltoProcessor)
};

}  // namespace ravelto::processor
