#pragma once

#include <juce_core/juce_core.h>

namespace ravelto::test_host {

// Command line of the test host.
struct HostOptions {
    juce::String pluginPath;  // a .vst3 or .lv2 bundle
    juce::StringArray trackNames{"Bass", "Drums"};
    juce::Array<double> sampleRates{44100.0, 48000.0};
    int blockSize = 512;
    int blocksPerRate = 200;
    double realtimeSeconds = 0.0;     // > 0: pace blocks in real time for this long
    bool recordWhilePlaying = false;  // the playhead reports recording
    juce::StringArray takes;          // record passes ("parked", "countin", "punch"), paced in real time
    double settleSeconds = 3.0;       // parked after each pass: the stop and its two re-sends
    juce::int64 receiveAt = -1;       // >= 0: every track plays a known file from there (VST3 only)
    int cycles = 1;                   // > 1: load, run and unload the bundle this many times
    // Save and restore every instance after the run. A restore makes the
    // instance say hello again, which a test counting hellos can do without.
    bool checkState = true;
    bool help = false;   // --help: print the usage and do nothing else
    juce::String error;  // non-empty when the command line is unusable
};

HostOptions parseHostOptions(const juce::StringArray& args);
// Every option with what it does: printed by --help (standard output) and
// after a command-line error (standard error).
const char* hostUsage();

}  // namespace ravelto::test_host
