#pragma once

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "GlobalPluginState.h"

// A home folder of the test's own for the instances it creates (they read
// and write the companion's files there), and a clean process-wide session
// code; both are put back when the test ends.
class ScopedHome {
public:
    ScopedHome() {
        if (const char* old = std::getenv("HOME")) previous = old;
        char templ[] = "/tmp/rv-home-test-XXXXXX";
        path = ::mkdtemp(templ);
        ::setenv("HOME", path.c_str(), 1);
        clearSessionCode();
    }
    ~ScopedHome() {
        clearSessionCode();
        ::setenv("HOME", previous.c_str(), 1);
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

    std::string path;

private:
    static void clearSessionCode() {
        auto& global = getGlobalPluginState();
        std::lock_guard lock(global.mutex);
        global.sessionCode.clear();
    }
    std::string previous;
};
