/*
 * Runs one child over two blocking pipes. start() spawns it and keeps the parent's ends,
 * writeAll(), readExact() and readToEnd() move bytes, and finish() closes both ends, reaps the
 * child and resets the object. No call has a deadline, so each lasts as long as the child makes it
 * wait.
 */
#include "companion-sim/ChildPipes.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

namespace ravelto::companion_sim {

// The signal goes first because finish() waits without limit.
ChildPipes::~ChildPipes() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        finish();
    }
}

bool ChildPipes::start(const std::vector<std::string>& argv, std::string& error) {
    // The -1 values let the failure path tell opened descriptors from ones never created.
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    if (argv.empty() || ::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        for (int fd : {in[0], in[1], out[0], out[1]})
            if (fd >= 0)
                ::close(fd);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> args;
    // The cast only satisfies the signature: posix_spawn does not modify the strings, and argv
    // outlives the call.
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // posix_spawn returns the error number instead of setting errno, hence strerror(rc).
    if (rc != 0) {
        error = "cannot start " + argv[0] + ": " + std::strerror(rc);
        ::close(in[1]);
        ::close(out[0]);
        pid_ = -1;
        return false;
    }
    toChild_ = in[1];
    fromChild_ = out[0];
    return true;
}

bool ChildPipes::writeAll(const std::uint8_t* data, std::size_t length) {
    while (length > 0) {
        // A pipe may accept only part of the data, so the loop continues from where the last write
        // stopped.
        const ssize_t n = ::write(toChild_, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= std::size_t(n);
    }
    return true;
}

bool ChildPipes::readExact(std::uint8_t* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::read(fromChild_, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the output ended early; the bytes read so far are already consumed.
        if (n <= 0)
            return false;
        data += n;
        length -= std::size_t(n);
    }
    return true;
}

std::vector<std::uint8_t> ChildPipes::readToEnd() {
    std::vector<std::uint8_t> all;
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fromChild_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // A read error ends the collection like a normal end, with what arrived until then.
        if (n <= 0)
            return all;
        all.insert(all.end(), buffer, buffer + n);
    }
}

// Output not yet read is lost, so read it first. A second call finds no child and returns -1.
int ChildPipes::finish() {
    if (toChild_ >= 0)
        ::close(toChild_);
    if (fromChild_ >= 0)
        ::close(fromChild_);
    toChild_ = fromChild_ = -1;
    if (pid_ <= 0)
        return -1;
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(pid_, &status, 0);
    } while (done < 0 && errno == EINTR);
    pid_ = -1;
    // A child ended by a signal has no exit status and also gives -1.
    return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace ravelto::companion_sim
