#include "processor/JuceHostPort.h"

#include <memory>

namespace ravelto::processor {

namespace {

// Calls a step every interval until it says stop. It owns itself and is
// deleted asynchronously on the message thread, never from inside its own
// callback.
class RepeatingStep final : public juce::Timer {
public:
    static void start(int intervalMs, std::function<bool()> step) {
        auto timer = std::shared_ptr<RepeatingStep>(new RepeatingStep(std::move(step)));
        timer->self_ = timer;
        timer->startTimer(intervalMs);
    }

    void timerCallback() override {
        if (step_())
            return;
        stopTimer();
        juce::MessageManager::callAsync([last = std::move(self_)] {});
    }

private:
    explicit RepeatingStep(std::function<bool()> step) : step_(std::move(step)) {}

    std::function<bool()> step_;
    std::shared_ptr<RepeatingStep> self_;
};

}  // namespace

const instance::HostFacts& JuceHostPort::hostFacts() {
    if (!facts_) {
        juce::PluginHostType host;
        facts_ = instance::HostFacts{
            juce::String(host.getHostDescription()).toStdString(), juce::PluginHostType::getHostPath().toStdString(),
            juce::String(juce::AudioProcessor::getWrapperTypeDescription(processor_.wrapperType)).toStdString()};
    }
    return *facts_;
}

std::string JuceHostPort::freshUuidHex() {
    // juce::Uuid is a random version-4 UUID; toString() is 32 lower-case hex digits.
    return juce::Uuid().toString().toLowerCase().toStdString();
}

instance::HostPort::Poster JuceHostPort::messageThreadPoster() {
    return [](std::function<void()> work) { juce::MessageManager::callAsync(std::move(work)); };
}

void JuceHostPort::repeatOnMessageThread(int intervalMs, std::function<bool()> step) {
    RepeatingStep::start(intervalMs, std::move(step));
}

}  // namespace ravelto::processor
