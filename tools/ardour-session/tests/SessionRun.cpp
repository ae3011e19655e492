/*
 * Builds one shell command from the arguments, runs it as a child process and sends all its output
 * to a file in the work folder. The calling thread waits by polling, which leaves room for the
 * caller's callback between looks. Only after the child has ended is the file read, and each line
 * is kept as it is and also sorted by its form into regions, owner acts, pass kinds or the run
 * line.
 */
#include "ardour-session/tests/SessionRun.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

extern char** environ;

namespace ravelto::ardour_session {

namespace {

// Single quotes for the shell; the paths are the test's own.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The exit status of `command` run by /bin/sh, -1 when it could not run;
// `whileRunning` in between looks at the child.
int runShell(const std::string& command, const std::function<void()>& whileRunning) {
    // posix_spawn takes pointers to non-const char, hence local strings whose buffers outlive the
    // call.
    std::string shell = "/bin/sh", dashC = "-c", text = command;
    char* argv[] = {shell.data(), dashC.data(), text.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0)
        return -1;
    for (;;) {
        int raw = 0;
        const pid_t r = ::waitpid(pid, &raw, WNOHANG);
        // A child ended by a signal has no exit status and gives -1, the same as one that could
        // not start.
        if (r == pid)
            return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        if (r < 0 && errno != EINTR)
            return -1;
        if (whileRunning)
            whileRunning();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace

bool parseRegionLine(const std::string& line, Region& out) {
    // The greedy track group runs to the last " pass=" that still fits, so names may contain
    // spaces. The digit limits keep stoi and stoll in range: 15 digits always fit in 64 bits.
    static const std::regex pattern(R"(^REGION track=(.+) pass=(\d{1,3}) position=(\d{1,15}) length=(\d{1,15})$)");
    std::smatch m;
    if (!std::regex_match(line, m, pattern))
        return false;
    out.track = m[1].str();
    out.pass = std::stoi(m[2].str());
    out.position = std::stoll(m[3].str());
    out.length = std::stoll(m[4].str());
    return true;
}

bool parseOwnerLine(const std::string& line, OwnerAct& out) {
    static const std::regex pattern(R"(^OWNER pass=(\d{1,3}) track=(.+) action=(removed|deactivated) at=(\d{1,15})$)");
    std::smatch m;
    if (!std::regex_match(line, m, pattern))
        return false;
    out.pass = std::stoi(m[1].str());
    out.track = m[2].str();
    out.action = m[3].str();
    out.at = std::stoll(m[4].str());
    return true;
}

SessionRun runArdourSession(const RunnerArgs& args, const std::function<void()>& whileRunning) {
    SessionRun run;
    // The shell opens the output file before the runner starts, so the folder must exist by then.
    std::filesystem::create_directories(args.work);
    const std::string output = args.work + "/runner.out";
    const std::string plugin = args.bundle.empty() ? " --installed" : " --bundle " + quoted(args.bundle);
    // With exec, bash takes the place of the shell, so the process waited for is the runner itself
    // and its status comes back directly.
    std::string command = "HOME=" + quoted(args.home) + " exec bash " + quoted(args.runner) + plugin + " --cache " +
                          quoted(args.cache) + " --work " + quoted(args.work) + " --tracks " + quoted(args.tracks) +
                          " --passes " + quoted(args.passes) + " --pass-seconds " + std::to_string(args.passSeconds) +
                          " --rate " + std::to_string(args.rate) + " --block " + std::to_string(args.block);
    if (!args.handoff.empty())
        command += " --handoff " + quoted(args.handoff);
    // The order matters: stderr is pointed at stdout after stdout has gone to the file, so both
    // land there.
    command += " > " + quoted(output) + " 2>&1";
    run.status = runShell(command, whileRunning);

    static const std::regex passLine(R"(^PASS (\d{1,3}) kind=([a-z-]{1,20}) )");
    std::ifstream in(output);
    for (std::string line; std::getline(in, line);) {
        run.lines.push_back(line);
        Region region;
        OwnerAct act;
        std::smatch m;
        if (parseRegionLine(line, region))
            run.regions.push_back(region);
        else if (parseOwnerLine(line, act))
            run.ownerActs.push_back(act);
        else if (std::regex_search(line, m, passLine))
            run.kinds[std::stoi(m[1].str())] = m[2].str();
        else if (line.rfind("ARDOUR-RUN ", 0) == 0)
            run.runLine = line;
    }
    return run;
}

}  // namespace ravelto::ardour_session
