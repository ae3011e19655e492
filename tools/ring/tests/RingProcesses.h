// Starting the real ring-feed, ring-drain and driver simulator on segments
// private to one test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ring/tests/ChildProcess.h"

namespace ravelto::testing {

// The segment name travels in the environment, not as an argument. Nothing is read from the child
// here, so a test can also examine a feed that refuses to start.
inline std::unique_ptr<ChildProcess> startFeed(const std::string& segment,
                                               std::vector<std::pair<std::string, std::string>> env = {}) {
    SpawnOptions options;
    options.argv = {RING_FEED_PATH};
    options.env = std::move(env);
    options.env.emplace_back("RV_IN_SHM_NAME", segment);
    return std::make_unique<ChildProcess>(options);
}

inline std::unique_ptr<ChildProcess> startDrain(const std::string& segment,
                                                std::vector<std::pair<std::string, std::string>> env = {},
                                                bool stdoutIsSocket = false) {
    SpawnOptions options;
    options.argv = {RING_DRAIN_PATH};
    options.env = std::move(env);
    options.env.emplace_back("RV_OUT_SHM_NAME", segment);
    // Removes these settings so that values in the environment of whoever runs the tests cannot
    // change the results.
    options.unsetEnv = {"RV_RING_READER_SNDBUF_BYTES", "RV_RING_READER_ELASTIC_FRAMES", "RV_RING_READER_ELASTIC_BYTES"};
    options.stdoutIsSocket = stdoutIsSocket;
    return std::make_unique<ChildProcess>(options);
}

// The simulator with its arguments; waits for its "READY".
inline std::unique_ptr<ChildProcess> startSim(std::vector<std::string> args) {
    SpawnOptions options;
    options.argv = {RING_DRIVER_SIM_PATH};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    auto sim = std::make_unique<ChildProcess>(options);
    // Taking READY off the output here matters for later calls, which treat the next line as the
    // reply to their command.
    const auto ready = sim->readLine();
    EXPECT_EQ(ready.value_or("(no line)"), "READY") << sim->stderrText();
    return sim;
}

// Sends a simulator command and waits for its acknowledgement.
inline void simCommand(ChildProcess& sim, const std::string& command) {
    // The fatal checks need a function returning void. Each command is answered by one line, so an
    // unread line left over from before would be mistaken for the reply.
    ASSERT_TRUE(sim.write(command + "\n"));
    const auto reply = sim.readLine();
    ASSERT_EQ(reply.value_or("(no reply)"), "OK " + command);
}

// A field of a "KEY=value ..." line as a number; -1 when missing.
inline long long fieldOf(const std::string& line, const std::string& key) {
    const std::string needle = key + "=";
    // The space in front keeps a key from matching the end of a longer one: framesDroppedRingFull
    // is not found inside halIn.framesDroppedRingFull. The = does the same for longer endings, as
    // in driverReadHeadAdvances.
    std::size_t at = line.find(" " + needle);
    if (at == std::string::npos) {
        // The first field of a line has no space before it, so it is looked for at the very start.
        if (line.rfind(needle, 0) != 0)
            return -1;
        at = 0;
    } else {
        // Steps over the space, so that in both cases `at` is the start of the key.
        ++at;
    }
    // The number ends at the first character that is not a digit. A field whose value does not
    // start with a number makes stoll throw.
    return std::stoll(line.substr(at + needle.size()));
}

// Asks the simulator for its STATUS line until `done` accepts it.
template <typename Predicate>
std::string waitForSimStatus(ChildProcess& sim, Predicate done, Millis timeout = kDefaultTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        EXPECT_TRUE(sim.write("status\n"));
        const auto line = sim.readLine();
        if (!line)
            return "(no status)";
        // When time is up, the last line is returned although `done` refused it, so a caller that
        // depends on the condition must check the result.
        if (done(*line) || std::chrono::steady_clock::now() >= deadline)
            return *line;
        usleep(5000);
    }
}

inline std::size_t countOf(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    // The search resumes one character further on, so overlapping finds count: "aa" occurs twice
    // in "aaa".
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

}  // namespace ravelto::testing
