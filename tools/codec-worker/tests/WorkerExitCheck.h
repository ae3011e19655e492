#pragma once
// The exit check every test that starts a worker ends with.

#include <gtest/gtest.h>

#include <optional>

#include "codec-worker/tests/WorkerProcess.h"

namespace ravelto::codec_worker::testing {

// Closes the worker's input and expects it to end with status 0. Under the
// sanitizers a leak or a crash at exit changes that status, so every test
// that starts a worker also proves it ended cleanly.
inline void expectCleanExit(WorkerProcess& worker) {
    EXPECT_EQ(worker.waitForExit(), std::optional<int>(0)) << worker.errorOutput();
}

// The same for a worker a test starts itself, checked when it goes out of scope.
struct CleanExitCheck {
    WorkerProcess& worker;
    ~CleanExitCheck() { expectCleanExit(worker); }
};

}  // namespace ravelto::codec_worker::testing
