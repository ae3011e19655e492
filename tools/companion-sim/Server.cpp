/*
 * Runs the simulator's whole session on one thread, so nothing here needs a lock. listen() must
 * succeed before run(), whose passes step the scripts, drop closed connections, poll, and then
 * serve signals, commands, connection traffic and finally new connections. Closing is split in
 * two: closeConnection() shuts the socket and keeps a summary, while the object stays listed with
 * fd -1 until the next pass erases it. That keeps loops over the list and the poll indexes valid
 * when a read, write or command closes something midway. Statistics merge the kept summaries with
 * those of the open connections.
 */
#include "companion-sim/Server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <algorithm>

#include "companion-sim/StatsJson.h"
#include "companion-sim/TakeArchive.h"

namespace ravelto::companion_sim {

namespace {

// Read end and write end, global because a signal handler gets no object to work on. While they
// are -1, poll() ignores the entry made from the read end.
int gSignalPipe[2] = {-1, -1};

// Does no more than write one byte, as write() may be called from a signal handler while printing
// or allocating may not. run() reads the byte and does the work: 'U' prints statistics, 'T' stops
// the loop.
void onSignal(int signal) {
    const char code = signal == SIGUSR1 ? 'U' : 'T';
    // The signal may land between a failed system call and the errno check after it in the loop,
    // so write() must not leave its own errno behind.
    const int saved = errno;
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &code, 1);
    errno = saved;
}

void setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void installSignals() {
    if (gSignalPipe[0] >= 0)
        return;
    // The pipe has to exist before the handlers are installed, because onSignal() writes to it. If
    // it can't be made, the signals keep the actions they had.
    if (::pipe(gSignalPipe) != 0)
        return;
    setNonBlocking(gSignalPipe[0]);
    // A blocking write end could hang the handler for good once the pipe is full, as the thread
    // that would drain it is the one interrupted.
    setNonBlocking(gSignalPipe[1]);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGUSR1, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
}

// Copies what the statistics need, since the Connection itself is erased after closing. The caller
// passes `open` because closeConnection() calls this while the fd is still valid.
ConnectionSummary summarise(const Connection& c, bool open) {
    ConnectionSummary s;
    s.id = c.id;
    s.open = open;
    s.reading = c.reading;
    s.instanceUid = c.instanceUid;
    s.bytesIn = c.bytesIn;
    s.stemFrames = c.stemFrames;
    s.controlMessages = c.controlMessages;
    s.role = c.role;
    s.trackName = c.trackName;
    s.stemName = c.stemName;
    s.takeCase = c.takeCase;
    s.format = c.format;
    s.hellos = c.hellos;
    s.badHellos = c.badHellos;
    s.heartbeats = c.heartbeats;
    s.badHeartbeats = c.badHeartbeats;
    s.maxHeartbeatGapMs = c.maxHeartbeatGapMs;
    s.lastAlive = c.lastAlive;
    return s;
}

}  // namespace

Server::Server(SimState& simState, Script plan, bool withScript)
    : state_(simState), script_(std::move(plan)), hasScript_(withScript) {}

// A connection closed in the last pass can still be listed with fd -1; close() then just returns
// an error.
Server::~Server() {
    for (auto& c : connections_)
        ::close(c->fd);
    if (listenFd_ >= 0)
        ::close(listenFd_);
}

bool Server::listen(int wantedPort, std::string& error) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    // Lets a restarted simulator bind a fixed port while old connections on it are still in
    // TIME_WAIT.
    const int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Set before listening so that accepted sockets start with it.
    if (state_.options.receiveBufferBytes > 0)
        ::setsockopt(listenFd_, SOL_SOCKET, SO_RCVBUF, &state_.options.receiveBufferBytes,
                     sizeof state_.options.receiveBufferBytes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(wantedPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 128) != 0) {
        error = "cannot listen on 127.0.0.1:" + std::to_string(wantedPort) + ": " + std::strerror(errno);
        return false;
    }
    // With port 0 the kernel picks the port at bind time, so the real number has to be read back
    // for boundPort() and the LISTENING line.
    socklen_t length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // acceptAll() calls accept until it fails; on a blocking socket that last call would stop the
    // whole event loop.
    setNonBlocking(listenFd_);
    return true;
}

void Server::acceptAll() {
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        if (state_.options.receiveBufferBytes > 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &state_.options.receiveBufferBytes,
                         sizeof state_.options.receiveBufferBytes);
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Passes a pointer to the server's own script_, not a copy. script_ is declared before
        // connections_ and so is destroyed after them. Ids start at 1 and are not reused, which
        // lets the statistics sort by them.
        auto c = std::make_unique<Connection>(nextId_++, fd, state_, hasScript_ ? &script_ : nullptr);
        ++state_.counters.connections;
        ++state_.openConnections;
        state_.out.line("CONNECTED conn=" + std::to_string(c->id));
        // Gives the script its first step without waiting for the next pass. If it asks to close,
        // run() acts on that at the start of the next pass.
        c->stepScript(Connection::Clock::now());
        connections_.push_back(std::move(c));
    }
}

// Does one recv() of at most 64 KiB per call, so a busy connection can't starve the others; poll()
// reports whatever is left again. With a byte limit the read is cut to land exactly on it: at a
// limit of 100000 with 65536 bytes in, `want` becomes 34464.
void Server::readFrom(Connection& c) {
    std::uint8_t buffer[65536];
    std::size_t want = sizeof buffer;
    const long long limit = state_.options.stallAfterBytes;
    if (limit >= 0) {
        const long long left = limit - static_cast<long long>(c.bytesIn);
        // Reached with a limit of 0, which stalls before the first byte, or when reading was
        // switched on again with the limit already used up.
        if (left <= 0) {
            c.reading = false;
            state_.out.line("STALLED conn=" + std::to_string(c.id));
            return;
        }
        want = std::min<std::size_t>(want, static_cast<std::size_t>(left));
    }
    const ssize_t n = ::recv(c.fd, buffer, want, 0);
    if (n == 0) {
        closeConnection(c, "peer-closed");
    } else if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            closeConnection(c, "read-error");
    } else {
        c.received(buffer, std::size_t(n));
        if (limit >= 0 && static_cast<long long>(c.bytesIn) >= limit) {
            c.reading = false;
            state_.out.line("STALLED conn=" + std::to_string(c.id));
        }
    }
}

// send() may take part of the outbox, so outboxSent marks where to go on. When the socket is full
// the rest stays queued, and run() asks for POLLOUT as long as outboxSent is below the outbox
// size.
void Server::writeTo(Connection& c) {
    while (c.outboxSent < c.outbox.size()) {
        const ssize_t n = ::send(c.fd, c.outbox.data() + c.outboxSent, c.outbox.size() - c.outboxSent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return;
            closeConnection(c, "write-error");
            return;
        }
        c.outboxSent += std::size_t(n);
    }
    c.outbox.clear();
    c.outboxSent = 0;
}

// The fd check lets several paths close the same connection in one pass, yet gives one CLOSED
// line, one summary and one decrement of openConnections. The object is not erased here because
// callers are still iterating over the list or holding a reference.
void Server::closeConnection(Connection& c, const char* reason) {
    if (c.fd < 0)
        return;
    c.closeRequested = true;
    state_.out.line("CLOSED conn=" + std::to_string(c.id) + " reason=" + reason);
    closed_.push_back(summarise(c, false));
    ::close(c.fd);
    c.fd = -1;  // removed from the list on the next pass
    --state_.openConnections;
}

// An empty target means the same as "all". Ids are compared as text, so "07" does not match
// connection 7, and a target that matches nothing is passed over without an error.
template <class Fn>
void Server::forTargets(const std::string& target, Fn fn) {
    for (auto& c : connections_) {
        if (c->fd < 0)
            continue;
        if (target.empty() || target == "all" || target == std::to_string(c->id))
            fn(*c);
    }
}

void Server::printStats() {
    // Works on a copy, so that open connections added for this report don't end up in closed_.
    // Those with fd -1 are skipped below, as their summary is already in it.
    std::vector<ConnectionSummary> all = closed_;
    for (auto& c : connections_)
        if (c->fd >= 0)
            all.push_back(summarise(*c, true));
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    // Flushed before the STATS line goes out, so a parent process that reacts to the line does so
    // after the flush. `wav` is null when no WAV folder was given.
    if (state_.wav)
        state_.wav->flushAll();
    state_.out.line("STATS " + statsJson(state_, all));
}

void Server::command(const std::string& raw) {
    std::string line = raw;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    // Splits at the first space: "stall 3" gives verb "stall" and target "3". Without a space,
    // substr(0, npos) takes the whole line. A line that begins with a space has an empty verb and
    // is ignored.
    const std::size_t space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string target = space == std::string::npos ? "" : line.substr(space + 1);
    if (verb.empty())
        return;
    if (verb == "stats") {
        printStats();
    } else if (verb == "stall") {
        forTargets(target, [&](Connection& c) {
            c.reading = false;
            state_.out.line("STALLED conn=" + std::to_string(c.id));
        });
    } else if (verb == "resume") {
        forTargets(target, [&](Connection& c) {
            c.reading = true;
            state_.out.line("RESUMED conn=" + std::to_string(c.id));
        });
    } else if (verb == "close") {
        forTargets(target, [&](Connection& c) { closeConnection(c, "closed-by-command"); });
    } else if (verb == "quit") {
        stopping_ = true;
    } else {
        state_.out.line("ERROR unknown command '" + printable(verb) + "'");
    }
    state_.out.line("OK " + printable(verb));
}

void Server::readCommands() {
    char buffer[4096];
    // Reads once per poll() report, because a second read could block if standard input has
    // nothing more.
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
        // At end of input run() polls -1 in place of standard input; otherwise the hang-up would
        // wake it on each pass. The server goes on running and can still be stopped by a signal.
        if (n == 0 || (errno != EAGAIN && errno != EINTR))
            stdinOpen_ = false;
        return;
    }
    // A read may end in the middle of a command, so the unfinished tail waits here for its
    // newline.
    stdinBuffer_.append(buffer, std::size_t(n));
    std::size_t newline;
    while ((newline = stdinBuffer_.find('\n')) != std::string::npos) {
        const std::string line = stdinBuffer_.substr(0, newline);
        stdinBuffer_.erase(0, newline + 1);
        command(line);
    }
}

int Server::run() {
    installSignals();
    state_.out.line("LISTENING port=" + std::to_string(port_));
    std::vector<pollfd> fds;
    while (!stopping_) {
        // Scripts first: they may queue frames or close connections.
        const auto now = Connection::Clock::now();
        // max() stands for "no script has a time to wake at"; the loop then keeps the default
        // timeout.
        auto wake = Connection::Clock::time_point::max();
        for (auto& c : connections_)
            if (c->fd >= 0)
                wake = std::min(wake, c->stepScript(now));
        for (auto& c : connections_)
            if (c->fd >= 0 && c->closeRequested)
                closeConnection(*c, "closed-by-script");
        connections_.erase(
            std::remove_if(connections_.begin(), connections_.end(), [](const auto& c) { return c->fd < 0; }),
            connections_.end());

        int timeoutMs = 1000;
        if (wake != Connection::Clock::time_point::max()) {
            // The cast drops fractions, so one is added: 2.4 ms left gives 2, then 3. Without it
            // poll() would return early and spin with a timeout of 0 until the moment came. A wake
            // time already past is clamped to 0.
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count() + 1;
            timeoutMs = int(std::clamp<long long>(ms, 0, 1000));
        }

        // The order is fixed: 0 is the listening socket, 1 the signal pipe, 2 standard input, and
        // 3 + i belongs to connections_[i]. The list must not be erased from or reordered until
        // the results have been read.
        fds.clear();
        fds.push_back({listenFd_, POLLIN, 0});
        fds.push_back({gSignalPipe[0], POLLIN, 0});
        fds.push_back({stdinOpen_ ? STDIN_FILENO : -1, POLLIN, 0});
        for (auto& c : connections_) {
            short events = 0;
            if (c->reading)
                events |= POLLIN;
            if (c->outboxSent < c->outbox.size())
                events |= POLLOUT;
            fds.push_back({c->fd, events, 0});
        }
        const int ready = ::poll(fds.data(), fds.size(), timeoutMs);
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "[companion-sim] poll failed: %s\n", std::strerror(errno));
            break;
        }
        // Covers a timeout and an interrupting signal, after which revents holds nothing to use.
        // The signal's byte is still in the pipe and is found by the next poll().
        if (ready <= 0)
            continue;

        if ((fds[1].revents & POLLIN) != 0) {
            char codes[64];
            const ssize_t n = ::read(gSignalPipe[0], codes, sizeof codes);
            for (ssize_t i = 0; i < n; ++i) {
                if (codes[i] == 'U')
                    printStats();
                else
                    stopping_ = true;
            }
        }
        if ((fds[2].revents & (POLLIN | POLLHUP)) != 0)
            readCommands();
        const std::size_t count = connections_.size();  // accepted ones join next pass
        for (std::size_t i = 0; i < count; ++i) {
            Connection& c = *connections_[i];
            const short revents = fds[3 + i].revents;
            // A command handled just above may have closed this connection after poll() reported
            // on it.
            if (c.fd < 0 || revents == 0)
                continue;
            // A hang-up also goes through readFrom(), so that data still buffered is received
            // before recv() returns 0 and closes the connection.
            if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0 && c.reading)
                readFrom(c);
            if (c.fd >= 0 && (revents & POLLOUT) != 0)
                writeTo(c);
            // poll() reports hang-ups and errors even when no events were asked for. A stalled
            // connection is not read, so without this it would wake the loop again and again.
            if (c.fd >= 0 && !c.reading && (revents & (POLLHUP | POLLERR)) != 0)
                closeConnection(c, "peer-closed");
        }
        // Answers (hello acks) go out right away when the socket takes them.
        for (auto& c : connections_)
            if (c->fd >= 0 && c->outboxSent < c->outbox.size())
                writeTo(*c);
        if ((fds[0].revents & POLLIN) != 0)
            acceptAll();
    }
    // Runs after the loop has ended, so no more audio or take messages can arrive while the takes
    // are archived. The final statistics and BYE follow once that has returned.
    if (!state_.options.takesDir.empty())
        archiveTakes(state_, state_.options.takesDir, {state_.options.codecWorker, state_.options.flacTool});
    printStats();
    state_.out.line("BYE");
    return 0;
}

}  // namespace ravelto::companion_sim
