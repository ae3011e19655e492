// Starts a program with pipes on its standard streams and talks to it with
// deadlines, so that a test never hangs on a child that misbehaves. Standard
// error is collected in the background; standard output is read on demand,
// so a test can stop reading it on purpose.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ravelto::testing {

using Millis = std::chrono::milliseconds;

// Generous by default: sanitizer builds on a loaded two-core machine are slow.
inline constexpr Millis kDefaultTimeout{30000};

struct SpawnOptions {
    std::vector<std::string> argv;                         // argv[0] is the program's path
    std::vector<std::pair<std::string, std::string>> env;  // set on top of this process's environment
    std::vector<std::string> unsetEnv;                     // removed from it
    bool stdoutIsSocket = false;                           // a stream socket pair instead of a pipe
};

class ChildProcess {
public:
    explicit ChildProcess(const SpawnOptions& options);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Kills the child (SIGKILL) if it still runs and reaps it.
    ~ChildProcess();

    pid_t pid() const { return pid_; }

    // Writes everything to the child's standard input; false on timeout or a
    // closed pipe.
    bool write(const void* data, std::size_t size, Millis timeout = kDefaultTimeout);
    bool write(const std::string& text, Millis timeout = kDefaultTimeout) {
        return write(text.data(), text.size(), timeout);
    }
    void closeStdin();
    // Closes this end of the child's standard output, as a reader that goes away.
    void closeStdout();

    // One line of standard output without its newline; nullopt on timeout or
    // end of output.
    std::optional<std::string> readLine(Millis timeout = kDefaultTimeout);
    // Reads lines until one contains `needle` and returns it; the skipped
    // lines are appended to `skipped` when given.
    std::optional<std::string> readLineContaining(const std::string& needle, Millis timeout = kDefaultTimeout,
                                                  std::vector<std::string>* skipped = nullptr);
    // Exactly `size` bytes of standard output; false on timeout or end.
    bool readExact(void* data, std::size_t size, Millis timeout = kDefaultTimeout);
    // Whatever standard output has ready, up to `size` bytes (waiting for at
    // least one); 0 on timeout or end. For readers that parse on their own.
    std::size_t readSome(void* data, std::size_t size, Millis timeout = kDefaultTimeout);
    // Everything up to the end of standard output.
    std::optional<std::string> readToEnd(Millis timeout = kDefaultTimeout);

    // Standard error collected so far, and a wait for a piece of it.
    std::string stderrText() const;
    bool waitForStderr(const std::string& needle, Millis timeout = kDefaultTimeout) const;

    void signal(int signalNumber) const;

    // The exit status, or 128 + signal number when killed by a signal;
    // nullopt if the child is still running at the deadline.
    std::optional<int> waitExit(Millis timeout = kDefaultTimeout);

private:
    // Fills the stdout buffer with at least one more byte; false on timeout/end.
    bool fillStdout(std::chrono::steady_clock::time_point deadline);
    void collectStderr();

    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    int stderrFd_ = -1;
    std::optional<int> exitStatus_;
    std::string stdoutBuffer_;

    mutable std::mutex stderrMutex_;
    mutable std::condition_variable stderrChanged_;
    std::string stderrText_;
    std::thread stderrThread_;
};

// A shared-memory segment name unique to this test process, unlinked when it
// goes out of scope (and before use, in case an earlier run left it).
class ScopedSegmentName {
public:
    explicit ScopedSegmentName(const std::string& tag);
    ScopedSegmentName(const ScopedSegmentName&) = delete;
    ScopedSegmentName& operator=(const ScopedSegmentName&) = delete;
    ~ScopedSegmentName();
    const std::string& str() const { return name_; }
    const char* c_str() const { return name_.c_str(); }

private:
    std::string name_;
};

}  // namespace ravelto::testing
