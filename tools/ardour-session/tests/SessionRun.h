#pragma once

// Runs the headless Ardour session (run-ardour-session.sh) and reads back
// what it printed: the regions Ardour recorded and its own verdict.

#include <cstdint>
#include <string>
#include <vector>

namespace ravelto::ardour_session {

struct Region {
    std::string track;
    int pass = 0;
    std::int64_t position = -1;  // samples on Ardour's timeline
    std::int64_t length = 0;
};

struct SessionRun {
    int status = -1;                 // the runner's exit status
    std::vector<std::string> lines;  // everything it printed
    std::vector<Region> regions;
    std::string runLine;  // "ARDOUR-RUN status=.. wall=.. cpu=.."
};

// `home` becomes HOME (the plug-in's companion folder is under it), `work`
// the run's folder; track names as the runner takes them.
SessionRun runArdourSession(const std::string& runner, const std::string& bundle, const std::string& cache,
                            const std::string& home, const std::string& work, const std::string& tracks,
                            int passSeconds);

// "REGION track=NAME pass=N position=P length=L"; false for anything else.
bool parseRegionLine(const std::string& line, Region& out);

}  // namespace ravelto::ardour_session
