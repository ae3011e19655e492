#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <set>
#include <vector>

#include "test-host/HostOptions.h"
#include "test-host/HostPlayHead.h"
#include "test-host/ProcessUsage.h"
#include "test-host/ReceiveRender.h"
#include "test-host/TakePlan.h"

namespace ravelto::test_host {

// Drives a plug-in bundle through a DAW's life cycle: scan, instantiate one
// instance per track, name the tracks, prepare at each rate, process audio
// under a rolling playhead, save and restore state, destroy. Every step is
// printed; any surprise counts as a failure.
class HostSession {
public:
    explicit HostSession(HostOptions options);
    ~HostSession();

    // Returns the number of failed checks (0 = all good), or -1 when the
    // plug-in could not be loaded at all.
    int run();

private:
    struct Track {
        juce::String name;
        std::unique_ptr<juce::AudioPluginInstance> instance;
        HostPlayHead playHead;
    };

    bool loadDescription();
    std::unique_ptr<juce::AudioPluginInstance> instantiate(double sampleRate);
    void describe(const Track& track);
    void processAt(double sampleRate);
    void roundTripState(Track& track, double sampleRate);
    void check(bool ok, const juce::String& what);
    void reportUsage(const ProcessUsage& before, const ProcessUsage& after, double callbackCpuSeconds);

    HostOptions options_;
    juce::AudioPluginFormatManager formats_;
    juce::PluginDescription description_;
    std::vector<Track> tracks_;
    std::unique_ptr<ReceiveRender> receive_;  // with --receive-at
    std::set<int> hostThreads_;               // born before the plug-in was loaded
    int failures_ = 0;
};

}  // namespace ravelto::test_host
