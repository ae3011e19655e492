/*
 * Runs a program as a child of the test and talks to it through its three standard streams, with a
 * time limit on the waits for input, output and exit. Standard output is read on the caller's
 * thread into stdoutBuffer_, which the reading methods share, so text lines and binary data can be
 * taken in turn. Standard error is gathered by a separate thread under a mutex. exitStatus_ is set
 * once the child has been reaped and from then on guards against using its process id. A small
 * helper also hands out unique shared memory names and removes them again.
 */
#include "ring/tests/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <stdexcept>

extern char** environ;

namespace ravelto::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as "wait forever".
int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

// Close-on-exec keeps these descriptors out of other children the test starts. A stray copy of a
// write end there would hold back the end of file.
void makePipe(int fds[2]) {
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
}

// The -1 makes a second close harmless and tells the other methods that the stream is gone.
void closeFd(int& fd) {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

}  // namespace

ChildProcess::ChildProcess(const SpawnOptions& options) {
    // A child that exits early must show up as a failed write, not kill the test.
    std::signal(SIGPIPE, SIG_IGN);

    int in[2];
    int out[2];
    int err[2];
    makePipe(in);
    if (options.stdoutIsSocket) {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out) != 0)
            throw std::runtime_error("socketpair");
        // out[1] goes to the child; out[0] stays here, like a pipe's read end.
    } else {
        makePipe(out);
    }
    makePipe(err);

    // A map keeps one entry per name. Removals come before additions, so a name listed in both
    // unsetEnv and env ends up set.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::size_t eq = entry.find('=');
        if (eq != std::string::npos)
            env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& name : options.unsetEnv)
        env.erase(name);
    for (const auto& [name, value] : options.env)
        env[name] = value;
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : env)
        envStrings.push_back(name + "=" + value);
    // Pointers are taken only once envStrings is complete; growing it later could move the strings
    // and leave them dangling.
    std::vector<char*> envp;
    for (auto& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> argStrings = options.argv;
    std::vector<char*> argv;
    for (auto& s : argStrings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the new descriptor, so 0, 1 and 2 survive into the program
    // while the original pipe ends close.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // argv[0] must be a path, as posix_spawn does not search PATH. It returns the error number
    // rather than setting errno, hence strerror(rc) below.
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop the child's ends: while it held a write end, reading the child's output
    // would never reach end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    stdinFd_ = in[1];
    stdoutFd_ = out[0];
    stderrFd_ = err[0];
    // The destructor does not run when a constructor throws, so the descriptors are closed here.
    if (rc != 0) {
        closeFd(stdinFd_);
        closeFd(stdoutFd_);
        closeFd(stderrFd_);
        throw std::runtime_error(std::string("posix_spawn ") + options.argv[0] + ": " + std::strerror(rc));
    }
    // Only the parent's end becomes non-blocking, which lets write keep its timeout when the pipe
    // is full. The child's end is a separate open file and still blocks as usual.
    fcntl(stdinFd_, F_SETFL, fcntl(stdinFd_, F_GETFL) | O_NONBLOCK);
    // Started at once so that a child with much to say on standard error does not block on a full
    // pipe.
    stderrThread_ = std::thread([this] { collectStderr(); });
}

// The order matters: the collector thread ends at end of file, which needs the child's end closed,
// so the child is killed and reaped before the join, and stderrFd_ is closed only after it. A
// child already reaped is not signalled, since its process id may belong to another process by
// now.
ChildProcess::~ChildProcess() {
    closeFd(stdinFd_);
    if (!exitStatus_) {
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (stderrThread_.joinable())
        stderrThread_.join();
    closeFd(stdoutFd_);
    closeFd(stderrFd_);
}

// On false, part of the data may already have been sent. A full pipe or an interruption leads to
// another try until the deadline; other errors, such as a child that closed its input, fail at
// once.
bool ChildProcess::write(const void* data, std::size_t size, Millis timeout) {
    const auto deadline = Clock::now() + timeout;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < size) {
        if (stdinFd_ < 0)
            return false;
        const ssize_t wrote = ::write(stdinFd_, bytes + done, size - done);
        if (wrote > 0) {
            done += static_cast<std::size_t>(wrote);
            continue;
        }
        if (wrote < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd fd{stdinFd_, POLLOUT, 0};
        if (poll(&fd, 1, remainingMs(deadline)) <= 0 && Clock::now() >= deadline)
            return false;
    }
    return true;
}

void ChildProcess::closeStdin() { closeFd(stdinFd_); }

// The child's next write to standard output then fails. Lines already in stdoutBuffer_ can still
// be read.
void ChildProcess::closeStdout() { closeFd(stdoutFd_); }

// Does at most one successful read, so callers loop until they have enough. False covers timeout,
// end of file, error and a closed descriptor alike, and leaves the buffer as it was.
bool ChildProcess::fillStdout(Clock::time_point deadline) {
    if (stdoutFd_ < 0)
        return false;
    for (;;) {
        pollfd fd{stdoutFd_, POLLIN, 0};
        const int ready = poll(&fd, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char buffer[65536];
        const ssize_t got = read(stdoutFd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        stdoutBuffer_.append(buffer, static_cast<std::size_t>(got));
        return true;
    }
}

// The buffer is searched before waiting, so a line already received is returned even with a zero
// timeout. An unfinished line stays in the buffer on failure.
std::optional<std::string> ChildProcess::readLine(Millis timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const std::size_t newline = stdoutBuffer_.find('\n');
        if (newline != std::string::npos) {
            std::string line = stdoutBuffer_.substr(0, newline);
            stdoutBuffer_.erase(0, newline + 1);
            return line;
        }
        if (!fillStdout(deadline))
            return std::nullopt;
    }
}

// One deadline covers all the lines read. Lines before the match are consumed and lost unless
// skipped is given.
std::optional<std::string> ChildProcess::readLineContaining(const std::string& needle, Millis timeout,
                                                            std::vector<std::string>* skipped) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        auto line = readLine(Millis(remainingMs(deadline)));
        if (!line)
            return std::nullopt;
        if (line->find(needle) != std::string::npos)
            return line;
        if (skipped != nullptr)
            skipped->push_back(*line);
    }
}

// All or nothing: on failure the bytes received so far stay buffered for a later call.
bool ChildProcess::readExact(void* data, std::size_t size, Millis timeout) {
    const auto deadline = Clock::now() + timeout;
    while (stdoutBuffer_.size() < size) {
        if (!fillStdout(deadline))
            return false;
    }
    std::memcpy(data, stdoutBuffer_.data(), size);
    stdoutBuffer_.erase(0, size);
    return true;
}

// Buffered bytes go first and without waiting, which keeps the stream in order; only with an empty
// buffer does it read straight into the caller's memory. Zero can mean timeout, end of file or
// error.
std::size_t ChildProcess::readSome(void* data, std::size_t size, Millis timeout) {
    if (!stdoutBuffer_.empty()) {
        const std::size_t n = std::min(size, stdoutBuffer_.size());
        std::memcpy(data, stdoutBuffer_.data(), n);
        stdoutBuffer_.erase(0, n);
        return n;
    }
    if (stdoutFd_ < 0)
        return 0;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        pollfd fd{stdoutFd_, POLLIN, 0};
        const int ready = poll(&fd, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return 0;
        const ssize_t got = read(stdoutFd_, data, size);
        if (got < 0 && errno == EINTR)
            continue;
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }
}

// Succeeds only at end of file, returning also what earlier calls left in the buffer. After a
// timeout the bytes stay buffered, so the call can be repeated.
std::optional<std::string> ChildProcess::readToEnd(Millis timeout) {
    const auto deadline = Clock::now() + timeout;
    if (stdoutFd_ < 0)
        return std::nullopt;
    for (;;) {
        pollfd fd{stdoutFd_, POLLIN, 0};
        const int ready = poll(&fd, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        char buffer[65536];
        const ssize_t got = read(stdoutFd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return std::exchange(stdoutBuffer_, std::string());
        stdoutBuffer_.append(buffer, static_cast<std::size_t>(got));
    }
}

// Runs on stderrThread_. The lock is held only for the append, not for the blocking read, so
// stderrText never waits on a silent child.
void ChildProcess::collectStderr() {
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(stderrFd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        {
            std::lock_guard lock(stderrMutex_);
            stderrText_.append(buffer, static_cast<std::size_t>(got));
        }
        stderrChanged_.notify_all();
    }
}

std::string ChildProcess::stderrText() const {
    std::lock_guard lock(stderrMutex_);
    return stderrText_;
}

// The whole text so far is searched, so a needle that arrived earlier or was split over two reads
// is found. If the child ends without writing it, the full timeout still passes.
bool ChildProcess::waitForStderr(const std::string& needle, Millis timeout) const {
    std::unique_lock lock(stderrMutex_);
    return stderrChanged_.wait_for(lock, timeout, [&] { return stderrText_.find(needle) != std::string::npos; });
}

void ChildProcess::signal(int signalNumber) const {
    if (!exitStatus_)
        kill(pid_, signalNumber);
}

// Polls every 2 ms because waitpid has no timeout, and looks at least once even with a zero
// timeout. Later calls return the stored status.
std::optional<int> ChildProcess::waitExit(Millis timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!exitStatus_) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // Death by signal is reported the way shells do it: SIGKILL, number 9, gives 137.
            exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (done < 0 && errno != EINTR)
            return std::nullopt;
        if (Clock::now() >= deadline)
            return std::nullopt;
        usleep(2000);
    }
    // The child is gone, so its standard error is complete once drained.
    if (stderrThread_.joinable())
        stderrThread_.join();
    return exitStatus_;
}

// Process id and counter keep names apart between and within test processes: the third name in
// process 1234 with tag "in" is /rvtest-1234-2-in. The unlink clears a segment left by an earlier
// process with the same id.
ScopedSegmentName::ScopedSegmentName(const std::string& tag) {
    static std::atomic<unsigned> counter{0};
    name_ = "/rvtest-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-" + tag;
    shm_unlink(name_.c_str());
}

// Removes only the name; mappings that still exist stay valid until they are unmapped.
ScopedSegmentName::~ScopedSegmentName() { shm_unlink(name_.c_str()); }

}  // namespace ravelto::testing
