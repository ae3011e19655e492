/*
 * Starts the worker with its standard streams on two pipes and a temporary file, then trades
 * length-prefixed frames with it. Requests leave through write(), and replies come in through
 * readExactly(), which keeps surplus bytes in pending_ for the next call. The constructor consumes
 * the READY line first, so that reply framing starts at the right byte. Each wait counts down to
 * one fixed end point, so retries do not stretch a deadline. waitForExit() closes the input before
 * it waits, and the destructor calls it when the child has not been reaped yet.
 */
#include "codec-worker/tests/WorkerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace ravelto::codec_worker::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll() takes a negative timeout as "wait forever". An end point already
// passed still gives one immediate check.
int millisecondsUntil(Clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

void appendU32(ByteVector& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

ByteVector encodeRequest(const RequestFields& f, const ByteVector& payload) {
    ByteVector out;
    // 19 is the 4-byte prefix plus the 15-byte header. The prefix does not count itself: with 5760
    // payload bytes it says 5775 and the frame is 5779 bytes long.
    out.reserve(19 + payload.size());
    appendU32(out, static_cast<std::uint32_t>(15 + payload.size()));
    out.push_back(f.type);
    appendU32(out, f.id);
    out.push_back(f.channels);
    out.push_back(f.bits);
    appendU32(out, f.sampleRate);
    appendU32(out, f.frames);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

WorkerProcess::WorkerProcess(const std::string& binary,
                             const std::vector<std::pair<std::string, std::string>>& environment) {
    // Writing to a worker that has exited must fail the write, not kill the test.
    ::signal(SIGPIPE, SIG_IGN);

    // mkostemp writes the chosen name into this array, so it has to be writable and is read back
    // afterwards.
    char errorTemplate[] = "/tmp/codec-worker-stderr-XXXXXX";
    const int errorFd = ::mkostemp(errorTemplate, O_CLOEXEC);
    if (errorFd < 0)
        return;
    // Recorded as soon as the file exists, so the destructor removes it even when a later step
    // fails.
    errorPath_ = errorTemplate;

    // Close-on-exec keeps the original descriptors out of the worker, which gets only the copies
    // made by dup2. If it inherited toWorker[1], it would hold its own input open and never see
    // the end of it.
    int toWorker[2];
    int fromWorker[2];
    if (::pipe2(toWorker, O_CLOEXEC) != 0)
        return;
    if (::pipe2(fromWorker, O_CLOEXEC) != 0)
        return;

    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
        bool overridden = false;
        // The "=" is part of the comparison, so overriding AB leaves ABC=1 alone. The inherited
        // entry is dropped rather than followed by a second one, since a lookup could find either.
        for (const auto& [key, value] : environment)
            overridden |= std::strncmp(*e, (key + "=").c_str(), key.size() + 1) == 0;
        if (!overridden)
            envStrings.emplace_back(*e);
    }
    for (const auto& [key, value] : environment)
        envStrings.push_back(key + "=" + value);
    // Pointers are taken only once envStrings is complete; growing it later would move the strings
    // and leave them dangling.
    std::vector<char*> envp;
    for (std::string& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toWorker[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromWorker[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errorFd, 2);
    std::string path = binary;
    char* argv[] = {path.data(), nullptr};
    const int spawned = ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data());
    // The parent then gives up its copies of the worker's ends. While it held fromWorker[1],
    // reading would never reach the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(toWorker[0]);
    ::close(fromWorker[1]);
    ::close(errorFd);
    // Stored before the result is checked, so the destructor closes them after a failed start too.
    input_ = toWorker[1];
    output_ = fromWorker[0];
    if (spawned != 0) {
        pid_ = -1;
        return;
    }
    ::fcntl(input_, F_SETFL, ::fcntl(input_, F_GETFL) | O_NONBLOCK);

    // Six bytes, with no terminating null, to match "READY\n" exactly. Anything that arrives
    // behind them waits in pending_.
    std::uint8_t ready[6];
    started_ = readExactly(ready, sizeof ready, Clock::now() + kDefaultDeadline) &&
               std::memcmp(ready, "READY\n", sizeof ready) == 0;
}

WorkerProcess::~WorkerProcess() {
    if (pid_ > 0 && !exited_)
        waitForExit(10s);
    if (input_ >= 0)
        ::close(input_);
    if (output_ >= 0)
        ::close(output_);
    if (!errorPath_.empty())
        ::unlink(errorPath_.c_str());
}

// A false result can come after part of the bytes went out, which leaves the worker in the middle
// of a frame.
bool WorkerProcess::write(const ByteVector& bytes, std::chrono::milliseconds deadline) {
    if (input_ < 0)
        return false;
    const auto until = Clock::now() + deadline;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(input_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        // A full pipe gives EAGAIN because input_ is non-blocking; that and an interrupted call go
        // on to poll(), which waits for room within the deadline.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd p{input_, POLLOUT, 0};
        if (::poll(&p, 1, millisecondsUntil(until)) <= 0)
            return false;
        // When POLLOUT is set as well, the loop goes on and lets write() report the error.
        if ((p.revents & (POLLERR | POLLHUP)) != 0 && (p.revents & POLLOUT) == 0)
            return false;
    }
    return true;
}

bool WorkerProcess::readExactly(std::uint8_t* data, std::size_t length, Clock::time_point until) {
    // Serve from what an earlier read brought in, then read in large pieces:
    // a reply usually arrives whole, so one read returns it.
    while (length > 0) {
        // For a 9-byte reply, the 4-byte prefix request may read all nine; the body request then
        // takes the other five from here without a system call.
        if (pendingStart_ < pending_.size()) {
            const std::size_t take = std::min(length, pending_.size() - pendingStart_);
            std::memcpy(data, pending_.data() + pendingStart_, take);
            pendingStart_ += take;
            data += take;
            length -= take;
            continue;
        }
        pollfd p{output_, POLLIN, 0};
        const int ready = ::poll(&p, 1, millisecondsUntil(until));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        // Reached only when pending_ is used up, so it can be overwritten. Until it is cut to the
        // count read, it holds filler, which is why the failing paths clear it: otherwise the next
        // call would serve that as data.
        pending_.resize(std::max<std::size_t>(length, 64 * 1024));
        pendingStart_ = 0;
        const ssize_t n = ::read(output_, pending_.data(), pending_.size());
        if (n < 0 && errno == EINTR) {
            pending_.clear();
            continue;
        }
        if (n <= 0) {
            pending_.clear();
            return false;
        }
        pending_.resize(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<WorkerReply> WorkerProcess::readReply(std::chrono::milliseconds deadline) {
    // Prefix and body share this end point, so a slow prefix leaves less time for the body.
    const auto until = Clock::now() + deadline;
    std::uint8_t prefix[4];
    if (!readExactly(prefix, sizeof prefix, until))
        return std::nullopt;
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i)
        length |= std::uint32_t(prefix[i]) << (8 * i);
    // Four id bytes and one status byte are the minimum; a length of exactly 5 is a reply with an
    // empty payload.
    if (length < 5)
        return std::nullopt;
    ByteVector body(length);
    if (!readExactly(body.data(), body.size(), until))
        return std::nullopt;
    WorkerReply reply;
    for (int i = 0; i < 4; ++i)
        reply.id |= std::uint32_t(body[std::size_t(i)]) << (8 * i);
    reply.status = body[4];
    reply.payload.assign(body.begin() + 5, body.end());
    return reply;
}

// Buffered bytes already disprove a clean end. A byte found by the probe is dropped, so reply
// framing is lost after such a false.
bool WorkerProcess::outputEndsWithoutData(std::chrono::milliseconds deadline) {
    if (pendingStart_ < pending_.size())
        return false;
    const auto until = Clock::now() + deadline;
    for (;;) {
        // A closed pipe wakes poll() even though only POLLIN was asked for, and read() then
        // returns 0.
        pollfd p{output_, POLLIN, 0};
        const int ready = ::poll(&p, 1, millisecondsUntil(until));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        std::uint8_t byte;
        const ssize_t n = ::read(output_, &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        return n == 0;
    }
}

void WorkerProcess::closeInput() {
    if (input_ >= 0)
        ::close(input_);
    // The -1 makes write() refuse at once and keeps the destructor from closing a descriptor
    // number that may have been reused.
    input_ = -1;
}

void WorkerProcess::closeOutput() {
    if (output_ >= 0)
        ::close(output_);
    output_ = -1;
}

std::optional<int> WorkerProcess::waitForExit(std::chrono::milliseconds deadline) {
    if (exited_)
        return exitStatus_;
    if (pid_ <= 0)
        return std::nullopt;
    // End of input is what asks the worker to finish, so it has to come before the wait.
    closeInput();
    const auto until = Clock::now() + deadline;
    int status = 0;
    for (;;) {
        // WNOHANG gives 0 while the worker still runs; the loop then sleeps 5 ms and looks at the
        // deadline again.
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_)
            break;
        if (done < 0 && errno != EINTR)
            return std::nullopt;
        if (Clock::now() >= until) {
            ::kill(pid_, SIGKILL);  // our own child, stuck past its deadline
            ::waitpid(pid_, &status, 0);
            exited_ = true;
            return std::nullopt;
        }
        std::this_thread::sleep_for(5ms);
    }
    exited_ = true;
    // Death by signal maps to 128 plus its number, as shells do: signal 11 gives 139. A crash
    // therefore can't pass for status 0.
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exitStatus_;
}

// Reads the file by path, so it also works after the worker has exited, until the destructor
// unlinks it.
std::string WorkerProcess::errorOutput() const {
    std::ifstream in(errorPath_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A value stays -1 when its line is absent, as it is once the worker has been reaped. atol skips
// the padding and stops at the unit behind the number.
std::pair<long, long> WorkerProcess::residentMemoryKiB() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    long peak = -1;
    long current = -1;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            peak = std::atol(line.c_str() + 6);
        if (line.rfind("VmRSS:", 0) == 0)
            current = std::atol(line.c_str() + 6);
    }
    return {peak, current};
}

}  // namespace ravelto::codec_worker::testing
