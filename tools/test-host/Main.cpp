#include <juce_audio_processors/juce_audio_processors.h>

#include <iostream>

#include "test-host/HostOptions.h"
#include "test-host/HostSession.h"

int main(int argc, char* argv[]) {
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(argv[i]);
    const HostOptions options = parseHostOptions(args);
    if (options.error.isNotEmpty()) {
        std::cerr << "ravelto-test-host: " << options.error << "\n" << hostUsage();
        return 2;
    }

    // A DAW's message thread: plug-ins start timers and post callbacks to it.
    juce::ScopedJuceInitialiser_GUI messageThread;
    int failures = 0;
    {
        HostSession session(options);
        failures = session.run();
    }
    return failures == 0 ? 0 : 1;
}
