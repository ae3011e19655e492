#pragma once

// A child program with its standard input and output on pipes, started with
// a fixed argument list (no shell, nothing from the network in it), for the
// workers and tools companion-sim drives the way the companion does.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ravelto::companion_sim {

class ChildPipes {
public:
    ChildPipes() = default;
    ~ChildPipes();
    ChildPipes(const ChildPipes&) = delete;
    ChildPipes& operator=(const ChildPipes&) = delete;

    // Starts `argv[0]` (a path) with `argv`; standard error is inherited.
    bool start(const std::vector<std::string>& argv, std::string& error);
    bool writeAll(const std::uint8_t* data, std::size_t length);
    // Exactly `length` bytes, or false at end of output.
    bool readExact(std::uint8_t* data, std::size_t length);
    // Everything until the child closes its output.
    std::vector<std::uint8_t> readToEnd();
    // Closes the child's input and waits for it; its exit status, or -1.
    int finish();

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
};

}  // namespace ravelto::companion_sim
