#pragma once

// The instance's host port answered by the framework: what the host says
// about itself, JUCE's clocks and random numbers, its message thread and
// timers, and the processor's bypass parameter and buses.

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

#include "instance/Ports.h"

namespace ravelto::processor {

class JuceHostPort final : public instance::HostPort {
public:
    // `bypass` is the processor's parameter, set once the processor has made it.
    JuceHostPort(juce::AudioProcessor& processor, juce::AudioParameterBool* const& bypass)
        : processor_(processor), bypass_(bypass) {}

    const instance::HostFacts& hostFacts() override;
    std::uint32_t millisecondCounter() override { return juce::Time::getMillisecondCounter(); }
    std::int64_t wallClockMs() override { return juce::Time::currentTimeMillis(); }
    int randomBelow(int limit) override { return juce::Random::getSystemRandom().nextInt(limit); }
    std::string freshUuidHex() override;
    Poster messageThreadPoster() override;
    void repeatOnMessageThread(int intervalMs, std::function<bool()> step) override;
    bool bypassed() override { return bypass_ != nullptr && bypass_->get(); }
    int totalInputChannels() override { return processor_.getTotalNumInputChannels(); }

private:
    juce::AudioProcessor& processor_;
    juce::AudioParameterBool* const& bypass_;
    std::optional<instance::HostFacts> facts_;  // asked of the framework once
};

}  // namespace ravelto::processor
