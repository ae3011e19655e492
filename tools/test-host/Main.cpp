#include <dirent.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <fstream>
#include <iostream>
#include <string>

#include "test-host/HostOptions.h"
#include "test-host/HostSession.h"

using namespace ravelto::test_host;

namespace {

int threadCount() {
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr)
        return -1;
    int count = 0;
    while (dirent* entry = ::readdir(tasks))
        if (entry->d_name[0] != '.')
            ++count;
    ::closedir(tasks);
    return count;
}

// Whether a library whose path contains `name` is mapped in this process.
bool libraryMapped(const std::string& name) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(name) != std::string::npos)
            return true;
    return false;
}

}  // namespace

int main(int argc, char* argv[]) {
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(argv[i]);
    const HostOptions options = parseHostOptions(args);
    if (options.help) {
        std::cout << hostUsage();
        return 0;
    }
    if (options.error.isNotEmpty()) {
        std::cerr << "ravelto-test-host: " << options.error << "\n" << hostUsage();
        return 2;
    }

    int failures = 0;
    const int threadsBefore = threadCount();
    const std::string library = juce::File(options.pluginPath).getFileNameWithoutExtension().toStdString() + ".so";
    for (int cycle = 1; cycle <= options.cycles; ++cycle) {
        {
            // A DAW's message thread: plug-ins start timers and post callbacks
            // to it. Shutting it down also lets go of the loaded modules.
            juce::ScopedJuceInitialiser_GUI messageThread;
            HostSession session(options);
            failures += session.run() == 0 ? 0 : 1;
        }
        if (options.cycles > 1) {
            // The bundle is unloaded now: none of its code may still run.
            const bool mapped = libraryMapped(library);
            // Threads that were told to end may take a moment to be gone.
            int threads = threadCount();
            for (int waited = 0; threads > threadsBefore && waited < 2000; waited += 10) {
                juce::Thread::sleep(10);
                threads = threadCount();
            }
            std::cout << "CYCLE " << cycle << " unloaded=" << (mapped ? "no" : "yes") << " threads=" << threads
                      << " threads-before-load=" << threadsBefore << std::endl;
            if (mapped || threads > threadsBefore) {
                std::cout << "FAIL cycle " << cycle << " left the module mapped or a thread running" << std::endl;
                ++failures;
            }
        }
    }
    return failures == 0 ? 0 : 1;
}
