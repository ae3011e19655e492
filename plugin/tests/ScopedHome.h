#pragma once

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "registry/InstanceRegistry.h"
#include "takes/SharedTakeState.h"

// A home folder of the test's own for the instances it creates (they read
// and write the companion's files there), and clean process-wide state (the
// session code, the recording flag and its owner); all of it is put back
// when the test ends.
class ScopedHome {
public:
    ScopedHome() {
        if (const char* old = std::getenv("HOME"))
            previous = old;
        char templ[] = "/tmp/rv-home-test-XXXXXX";
        path = ::mkdtemp(templ);
        ::setenv("HOME", path.c_str(), 1);
        clearProcessState();
    }
    ~ScopedHome() {
        clearProcessState();
        ::setenv("HOME", previous.c_str(), 1);
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

    std::string path;

private:
    static void clearProcessState() {
        auto& takes = ravelto::takes::sharedTakeState();
        takes.recording = false;
        takes.recordingOwner = nullptr;
        auto& live = ravelto::registry::instanceRegistry();
        std::lock_guard lock(live.mutex);
        live.sessionCode.clear();
    }
    std::string previous;
};
