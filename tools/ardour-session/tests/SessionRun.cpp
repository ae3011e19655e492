#include "ardour-session/tests/SessionRun.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

namespace ravelto::ardour_session {

namespace {

// Single quotes for the shell; the paths are the test's own.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

bool parseRegionLine(const std::string& line, Region& out) {
    static const std::regex pattern(R"(^REGION track=(.+) pass=(\d+) position=(\d+) length=(\d+)$)");
    std::smatch m;
    if (!std::regex_match(line, m, pattern))
        return false;
    try {
        out.track = m[1].str();
        out.pass = std::stoi(m[2].str());
        out.position = std::stoll(m[3].str());
        out.length = std::stoll(m[4].str());
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

SessionRun runArdourSession(const std::string& runner, const std::string& bundle, const std::string& cache,
                            const std::string& home, const std::string& work, const std::string& tracks,
                            int passSeconds) {
    SessionRun run;
    std::filesystem::create_directories(work);
    const std::string output = work + "/runner.out";
    const std::string command = "HOME=" + quoted(home) + " bash " + quoted(runner) + " --bundle " + quoted(bundle) +
                                " --cache " + quoted(cache) + " --work " + quoted(work) + " --tracks " +
                                quoted(tracks) + " --pass-seconds " + std::to_string(passSeconds) + " > " +
                                quoted(output) + " 2>&1";
    const int raw = std::system(command.c_str());
    run.status = raw >= 0 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream in(output);
    for (std::string line; std::getline(in, line);) {
        run.lines.push_back(line);
        Region region;
        if (parseRegionLine(line, region))
            run.regions.push_back(region);
        if (line.rfind("ARDOUR-RUN ", 0) == 0)
            run.runLine = line;
    }
    return run;
}

}  // namespace ravelto::ardour_session
