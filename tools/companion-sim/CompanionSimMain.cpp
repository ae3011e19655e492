// companion-sim: a stand-in for the Ravelto companion application's end of
// the bridge, for tests, benchmarks and whoever builds the real companion.
// See docs/companion-sim.md.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "companion-sim/Options.h"
#include "companion-sim/Script.h"
#include "companion-sim/Server.h"
#include "companion-sim/SessionChecks.h"
#include "companion-sim/SimState.h"

int main(int argc, char** argv) {
    using namespace ravelto::companion_sim;
    // Started with standard input closed, the listening socket would take
    // descriptor 0 and be read as commands: hold it with /dev/null.
    if (::fcntl(STDIN_FILENO, F_GETFD) < 0) {
        const int null = ::open("/dev/null", O_RDONLY);
        if (null > STDIN_FILENO)
            ::close(null);
    }
    const ParseResult parsed = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (parsed.help) {
        std::fputs(usageText(), stdout);
        return 0;
    }
    if (!parsed.ok) {
        std::fprintf(stderr, "[companion-sim] %s\n%s", parsed.error.c_str(), usageText());
        return 2;
    }
    Script script;
    const bool hasScript = !parsed.options.scriptPath.empty();
    if (hasScript) {
        ScriptParse loaded = loadScript(parsed.options.scriptPath);
        if (!loaded.ok) {
            std::fprintf(stderr, "[companion-sim] %s: %s\n", parsed.options.scriptPath.c_str(), loaded.error.c_str());
            return 2;
        }
        script = std::move(loaded.script);
    }
    if (!parsed.options.sessionCode.empty()) {
        const std::string path =
            parsed.options.sessionFile.empty() ? defaultSessionCodePath() : parsed.options.sessionFile;
        std::string error;
        if (!writeSessionCodeFile(path, parsed.options.sessionCode, error)) {
            std::fprintf(stderr, "[companion-sim] %s\n", error.c_str());
            return 1;
        }
    }
    LineOutput out(stdout);
    SimState state(parsed.options, out);
    Server server(state, std::move(script), hasScript);
    std::string error;
    if (!server.listen(parsed.options.port, error)) {
        std::fprintf(stderr, "[companion-sim] %s\n", error.c_str());
        return 1;
    }
    return server.run();
}
