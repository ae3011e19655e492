#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

namespace {

// Processors are timers and async updaters: they need a message manager on
// the test's main thread, as a host would provide.
class JuceEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Instances read the companion's files under the home folder: give
        // the tests one of their own.
        char templ[] = "/tmp/rv-home-XXXXXX";
        ::setenv("HOME", ::mkdtemp(templ), 1);
        juce_ = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    void TearDown() override { juce_.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce_;
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new JuceEnvironment);

}  // namespace
