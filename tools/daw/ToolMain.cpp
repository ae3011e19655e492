/*
 * Runs a tool's body on its arguments and passes on the status, keeping exceptions derived from
 * std::exception inside.
 */
#include "daw/ToolMain.h"

#include <cstdio>
#include <exception>

namespace ravelto::daw {

int runToolMain(const char* toolName, int argc, char** argv,
                const std::function<ToolRun(const std::vector<std::string>&)>& body) {
    try {
        // With argc 0 both ends are argv, which gives an empty list.
        const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
        const ToolRun run = body(args);
        std::fputs(run.out.c_str(), stdout);
        // Flushed first so that output precedes error text when both share a destination.
        std::fflush(stdout);
        std::fputs(run.err.c_str(), stderr);
        return run.status;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: internal error: %s\n", toolName, error.what());
        return 1;
    }
}

}  // namespace ravelto::daw
