#pragma once
// What one run of a one-shot tool produced: its exit status and the text for
// standard output and standard error. The logic fills it; main() prints it.

#include <string>

namespace ravelto::daw {

struct ToolRun {
    int status = 0;
    std::string out;
    std::string err;
};

}  // namespace ravelto::daw
