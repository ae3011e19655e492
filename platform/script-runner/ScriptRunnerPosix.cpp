// POSIX: the runner is started directly (no shell), so the script text is one
// argument and nothing in it is interpreted on the way. Standard input and
// standard error are the null device; standard output is a pipe read to its
// end before waiting for the exit.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/script-runner/ScriptRunner.h"

extern char** environ;

namespace ravelto::platform {
namespace {

// A runaway runner must not grow this process without bound.
constexpr std::size_t kMaxOutput = 1 << 20;

class PosixScriptRunner final : public ScriptRunner {
public:
    explicit PosixScriptRunner(std::string program) : program_(std::move(program)) {}

    ScriptRun run(const std::string& script) override {
        ScriptRun result;
        if (access(program_.c_str(), X_OK) != 0) {
            result.problem = "AppleScript runner " + program_ + " is not available (AppleScript is macOS only)";
            return result;
        }
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0) {
            result.problem = std::string("pipe: ") + std::strerror(errno);
            return result;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

        std::string option = "-e";
        std::string text = script;
        std::vector<char*> argv{program_.data(), option.data(), text.data(), nullptr};
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, program_.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(pipeFds[1]);
        if (spawned != 0) {
            close(pipeFds[0]);
            result.problem = "could not start " + program_ + ": " + std::strerror(spawned);
            return result;
        }
        result.launched = true;
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            const std::size_t room = kMaxOutput - std::min(kMaxOutput, result.output.size());
            result.output.append(buffer, std::min(room, static_cast<std::size_t>(n)));
        }
        close(pipeFds[0]);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return result;
    }

private:
    std::string program_;
};

}  // namespace

std::unique_ptr<ScriptRunner> systemScriptRunner() { return scriptRunnerAt(kOsascriptPath); }

std::unique_ptr<ScriptRunner> scriptRunnerAt(std::string programPath) {
    return std::make_unique<PosixScriptRunner>(std::move(programPath));
}

}  // namespace ravelto::platform
