#pragma once

// Runs the headless Ardour session (run-ardour-session.sh) and reads back
// what it printed: the passes, the regions Ardour recorded, the owners the
// session took away and its own verdict.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ravelto::ardour_session {

struct Region {
    std::string track;
    int pass = 0;
    std::int64_t position = -1;  // samples on Ardour's timeline
    std::int64_t length = 0;
};

// "OWNER pass=N track=NAME action=removed|deactivated at=SAMPLES": the
// session took the plug-in on NAME away mid-take.
struct OwnerAct {
    int pass = 0;
    std::string track;
    std::string action;
    std::int64_t at = -1;
};

struct SessionRun {
    int status = -1;                   // the runner's exit status
    std::vector<std::string> lines;    // everything it printed
    std::map<int, std::string> kinds;  // pass number -> kind, from the PASS lines
    std::vector<Region> regions;
    std::vector<OwnerAct> ownerActs;
    std::string runLine;  // "ARDOUR-RUN status=.. wall=.. cpu=.."
};

struct RunnerArgs {
    std::string runner;
    std::string bundle;  // empty: the installed plug-in (the runner's --installed)
    std::string cache;
    std::string home;  // becomes HOME: the plug-in's companion folder is under it
    std::string work;  // the run's folder
    std::string tracks;
    std::string passes;   // the runner's --passes
    std::string handoff;  // the runner's --handoff; empty for none
    int passSeconds = 4;
    int rate = 48000;
    int block = 512;
};

// Runs the session to its end (the runner bounds its own time). While it
// runs, `whileRunning` is called on the calling thread about every 100 ms.
SessionRun runArdourSession(const RunnerArgs& args, const std::function<void()>& whileRunning = {});

// "REGION track=NAME pass=N position=P length=L"; false for anything else.
bool parseRegionLine(const std::string& line, Region& out);
bool parseOwnerLine(const std::string& line, OwnerAct& out);

}  // namespace ravelto::ardour_session
