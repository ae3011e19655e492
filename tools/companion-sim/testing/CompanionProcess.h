#pragma once

// Runs companion-sim as a child process for tests and benchmarks: starts it
// on a port the system picks, follows its output lines and sends commands.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace ravelto::companion_sim {

class CompanionProcess {
public:
    // `args` are passed after "--port 0". `program` defaults to the built binary.
    explicit CompanionProcess(std::vector<std::string> args = {}, std::string program = COMPANION_SIM_PATH);
    ~CompanionProcess();
    CompanionProcess(const CompanionProcess&) = delete;
    CompanionProcess& operator=(const CompanionProcess&) = delete;

    // 0 when it failed to start or to print its port.
    int port() const { return boundPort_; }

    void command(const std::string& line);

    // Waits for the next line (after those already matched) that starts with
    // `prefix`; returns it, or nothing after `timeoutMs`.
    std::optional<std::string> waitForLine(const std::string& prefix, int timeoutMs = 20'000);
    // Asks for statistics and returns the parsed JSON (null on timeout).
    nlohmann::json stats(int timeoutMs = 20'000);
    // "quit": returns the final statistics and waits for the exit.
    nlohmann::json stop(int timeoutMs = 20'000);

    std::vector<std::string> allLines();
    int pid() const { return child_; }

private:
    void readLoop();
    int waitForExit(int timeoutMs);

    int child_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    int boundPort_ = 0;
    bool exited_ = false;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::size_t matchedUpTo_ = 0;
    bool eof_ = false;
};

}  // namespace ravelto::companion_sim
