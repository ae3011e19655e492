/*
 * Runs a program as a child process and talks to it in lines of text. Commands go to its standard
 * input, while a reader thread collects its standard output into a list that callers search under
 * the same mutex. A remembered position in that list keeps a line from being matched twice, and
 * end of output wakes callers that are still waiting.
 */
#include "companion-sim/testing/CompanionProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

extern char** environ;

namespace ravelto::companion_sim {

CompanionProcess::CompanionProcess(std::vector<std::string> args, std::string program) {
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    // Close-on-exec keeps the parent's pipe ends out of the child, which would otherwise hold its
    // own input open. The copies made by dup2 for stdin and stdout do not carry the flag.
    if (::pipe2(in, O_CLOEXEC) != 0)
        return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    std::vector<std::string> argv = {program, "--port", "0"};
    argv.insert(argv.end(), args.begin(), args.end());
    // These pointers lead into the strings of argv, so argv must not change from here until the
    // spawn.
    std::vector<char*> raw;
    for (auto& a : argv)
        raw.push_back(a.data());
    raw.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        return;
    }
    child_ = pid;
    toChild_ = in[1];
    fromChild_ = out[0];
    reader_ = std::thread([this] { readLoop(); });
    // Needs the reader thread already running. 15 is the length of the prefix, so "LISTENING
    // port=40123" gives 40123.
    if (auto line = waitForLine("LISTENING port=", 20'000))
        boundPort_ = std::atoi(line->c_str() + 15);
}

CompanionProcess::~CompanionProcess() {
    if (child_ > 0 && !exited_) {
        ::kill(child_, SIGTERM);
        if (waitForExit(10'000) == -1) {
            ::kill(child_, SIGKILL);
            waitForExit(10'000);
        }
    }
    if (toChild_ >= 0)
        ::close(toChild_);
    // The reader ends at end of output, so it is joined before the descriptor it reads from is
    // closed.
    if (reader_.joinable())
        reader_.join();
    if (fromChild_ >= 0)
        ::close(fromChild_);
}

void CompanionProcess::readLoop() {
    std::string pending;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fromChild_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        pending.append(buffer, std::size_t(n));
        std::size_t newline;
        std::lock_guard<std::mutex> lock(mutex_);
        // A read can end in the middle of a line. "STA" stays in pending until "TS {}" and its
        // newline arrive, and then one line is stored.
        while ((newline = pending.find('\n')) != std::string::npos) {
            lines_.push_back(pending.substr(0, newline));
            pending.erase(0, newline + 1);
        }
        changed_.notify_all();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    eof_ = true;
    changed_.notify_all();
}

void CompanionProcess::command(const std::string& line) {
    if (toChild_ < 0)
        return;
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t n = ::write(toChild_, text.data(), text.size());
}

std::optional<std::string> CompanionProcess::waitForLine(const std::string& prefix, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        for (std::size_t i = matchedUpTo_; i < lines_.size(); ++i) {
            if (lines_[i].compare(0, prefix.size(), prefix) == 0) {
                // Lines passed over before the match are used up too. When nothing matches the
                // position stays, so a later call with another prefix still sees them.
                matchedUpTo_ = i + 1;
                return lines_[i];
            }
        }
        if (eof_)
            return std::nullopt;
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout)
            return std::nullopt;
    }
}

nlohmann::json CompanionProcess::stats(int timeoutMs) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Skips what has already arrived, so an earlier STATS line is not taken for the answer to
        // this command.
        matchedUpTo_ = lines_.size();
    }
    command("stats");
    const auto line = waitForLine("STATS ", timeoutMs);
    if (!line)
        return nullptr;
    return nlohmann::json::parse(line->substr(6), nullptr, false);
}

nlohmann::json CompanionProcess::stop(int timeoutMs) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        matchedUpTo_ = lines_.size();
    }
    command("quit");
    const auto line = waitForLine("STATS ", timeoutMs);
    waitForExit(timeoutMs);
    if (!line)
        return nullptr;
    return nlohmann::json::parse(line->substr(6), nullptr, false);
}

std::vector<std::string> CompanionProcess::allLines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

int CompanionProcess::waitForExit(int timeoutMs) {
    if (child_ <= 0 || exited_)
        return 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(child_, &status, WNOHANG);
        if (r == child_) {
            // Once waitpid() has collected the child its pid may be reused, so this flag stops
            // later signals and waits.
            exited_ = true;
            // A child ended by a signal gives 128 plus its number: SIGKILL, 9, gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace ravelto::companion_sim
