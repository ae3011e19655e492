#pragma once
// Runs an AppleScript text through the platform's script runner
// ("/usr/bin/osascript -e <script>") and collects its standard output. Where
// the runner is not installed (every Linux machine), the run reports that it
// could not launch and why; it never pretends the script ran.

#include <memory>
#include <string>

namespace ravelto::platform {

inline constexpr const char* kOsascriptPath = "/usr/bin/osascript";

struct ScriptRun {
    bool launched = false;
    std::string output;   // standard output, read to the end (empty when not launched)
    std::string problem;  // why it did not launch
};

class ScriptRunner {
public:
    virtual ~ScriptRunner() = default;
    // Runs the script, waits for the runner to exit and returns its output.
    virtual ScriptRun run(const std::string& script) = 0;
};

// The system's runner at kOsascriptPath.
std::unique_ptr<ScriptRunner> systemScriptRunner();
// A runner at another path, called the same way (tests use a stand-in).
std::unique_ptr<ScriptRunner> scriptRunnerAt(std::string programPath);

}  // namespace ravelto::platform
