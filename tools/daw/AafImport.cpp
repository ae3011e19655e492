/*
 * Copies the given AAF file to a fixed staging path, looks for the DAW among the running
 * applications, runs the script that imports the copy and turns its output into an exit status and
 * messages. runAafImport drives these steps, and the small functions before it supply what differs
 * between the DAWs, chosen by a switch on AafDaw. The copy must be in place before the script
 * starts and stay until it has returned, so its removal comes last.
 */
#include "daw/AafImport.h"

#include "daw/AafScripts.h"

namespace ravelto::daw {
namespace {

struct DawTexts {
    const char* tool;
    const char* notRunning;
};

// Reaper leaves the switch by break and is served by the return after it, so a value is returned
// on every path. The other switches on AafDaw in this namespace work the same way.
DawTexts textsFor(AafDaw daw) {
    switch (daw) {
        case AafDaw::cubase:
            return {"aafpush-cubase", "Error: Cubase / Nuendo is not running"};
        case AafDaw::studioOne:
            return {"aafpush-studio-one", "Error: Studio One is not running"};
        case AafDaw::reaper:
            break;
    }
    return {"aafpush-reaper", "Error: Reaper is not running"};
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The needle must be given in lowercase, as only the identifier is folded. An application without
// a bundle identifier never matches.
bool bundleContains(const platform::RunningApp& app, const char* needle) {
    return app.bundleIdentifier && lowercase(*app.bundleIdentifier).find(needle) != std::string::npos;
}

// Only the Cubase script takes the application name, because findDaw may return either a Cubase or
// a Nuendo name; the other two scripts address a fixed name.
std::string scriptFor(AafDaw daw, const std::string& appName) {
    switch (daw) {
        case AafDaw::cubase:
            return cubaseImportScript(appName);
        case AafDaw::studioOne:
            return studioOneImportScript();
        case AafDaw::reaper:
            break;
    }
    return reaperImportScript();
}

std::string successLine(AafDaw daw, const std::string& appName, const std::string& path) {
    switch (daw) {
        case AafDaw::cubase:
            return "Imported into " + appName + ": " + path;
        case AafDaw::studioOne:
            return "Imported into Studio One: " + path;
        case AafDaw::reaper:
            break;
    }
    return "Imported into Reaper: " + path;
}

std::string failureLine(AafDaw daw, const std::string& appName, const std::string& output) {
    switch (daw) {
        case AafDaw::cubase:
            return appName + " import error: " + output;
        case AafDaw::studioOne:
            return "Studio One import error: " + output;
        case AafDaw::reaper:
            break;
    }
    return "Reaper import error: " + output;
}

std::string trim(const std::string& text) {
    const char* space = " \t\r\n\v\f";
    const std::size_t first = text.find_first_not_of(space);
    // Text of nothing but white space has to leave here, before npos enters the arithmetic below.
    // For " ok\n" first is 1 and the last non-space is 2, so 2 - 1 + 1 = 2 characters are kept.
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace

std::optional<std::string> findDaw(AafDaw daw, const std::vector<platform::RunningApp>& apps) {
    switch (daw) {
        case AafDaw::cubase:
            // The first match in list order wins and its name is returned unchanged, for example
            // "Cubase 13", since the script and the messages address the application by it. The
            // prefix test is case-sensitive.
            for (const auto& app : apps) {
                if (startsWith(app.localizedName, "Cubase") || startsWith(app.localizedName, "Nuendo"))
                    return app.localizedName;
            }
            return std::nullopt;
        case AafDaw::studioOne:
            for (const auto& app : apps) {
                if (bundleContains(app, "presonus.studioone"))
                    return "Studio One";
            }
            // A second pass by display name, for lists without a usable bundle identifier. It runs
            // after the whole first pass, so a matching identifier anywhere in the list beats a
            // matching name earlier in it.
            for (const auto& app : apps) {
                if (lowercase(app.localizedName).find("studio one") != std::string::npos)
                    return "Studio One";
            }
            return std::nullopt;
        case AafDaw::reaper:
            for (const auto& app : apps) {
                if (bundleContains(app, "cockos.reaper"))
                    return "REAPER";
            }
            return std::nullopt;
    }
    return std::nullopt;
}

// Compared as a whole and case-sensitively, so empty output or "error:close" counts as failure.
bool scriptSucceeded(const std::string& output) { return trim(output) == "ok"; }

// Checks run from cheap to costly, and nothing is written before the path and the home folder have
// passed. Arguments after the first are ignored.
ToolRun runAafImport(AafDaw daw, const std::vector<std::string>& args, ImportServices services) {
    const DawTexts texts = textsFor(daw);
    const std::string tool = texts.tool;
    if (args.empty())
        return {1, {}, "Usage: " + tool + " /path/to/file.aaf\n"};
    const std::string& path = args[0];
    platform::FileOps& files = services.files;
    if (!files.exists(path))
        return {1, {}, "Error: File not found: " + path + "\n"};

    // Only a regular file is staged: a device such as /dev/zero never ends.
    if (!files.isRegularFile(path))
        return {1, {}, "Error copying file: not a file: " + path + "\n"};
    const std::string home = files.homeFolder();
    // With an empty home the staging path would become "/Desktop/rv_import.aaf" at the root of the
    // file system.
    if (home.empty())
        return {1, {}, "Error copying file: home folder unknown\n"};
    const std::string desktop = home + kStagingFolder;
    const std::string staging = home + kStagingFile;
    // Every copy failure names both ends, so that a user can tell a source
    // they cannot read from a destination that cannot be written.
    const auto copyError = [&](const std::string& why) {
        return ToolRun{1, {}, "Error copying file: " + path + " to " + staging + ": " + why + "\n"};
    };
    // The file may already be the staging file; then it is the caller's own
    // and is neither replaced nor removed.
    const bool ownsStaging = !files.sameFile(path, staging);
    // Stays empty unless the folder is made below; it then goes in front of whatever the run
    // reports, success included.
    std::string createdNote;
    if (ownsStaging) {
        // macOS always has a Desktop folder; an account elsewhere may not (a
        // server, a minimal desktop). It is made as a file manager makes it
        // at login, rather than failing an import over a folder the user
        // never chose to remove. A missing home folder is not made up.
        if (!files.exists(desktop)) {
            if (!files.exists(home))
                return copyError("the home folder " + home + " does not exist");
            if (const auto made = files.createDirectories(desktop); !made.ok)
                return copyError("cannot create the folder " + desktop + ": " + made.error);
            createdNote = "[" + tool + "] created the missing folder " + desktop + " for the staging copy\n";
        }
        // Clears a copy left by an earlier run. Errors are ignored here because the result of the
        // copy decides.
        files.removeIgnoringErrors(staging);
        if (const auto copied = files.copy(path, staging); !copied.ok) {
            // A copy that fails part way may leave an incomplete file behind.
            files.removeIgnoringErrors(staging);
            ToolRun failed = copyError(copied.error);
            failed.err.insert(0, createdNote);
            return failed;
        }
    }

    // Wrapped in a lambda so that its early returns all lead to the cleanup and the note below.
    ToolRun run = [&]() -> ToolRun {
        const std::vector<platform::RunningApp> apps = services.apps.list();
        const auto appName = findDaw(daw, apps);
        if (!appName) {
            ToolRun notRunning{1, {}, {}};
            // Cubase is recognised by display name, so a missing bundle identifier service does
            // not explain why it was not found.
            const bool usesBundleIds = daw != AafDaw::cubase;
            const char* missing = services.apps.missingBundleIdService();
            if (usesBundleIds && missing != nullptr) {
                notRunning.err +=
                    "[" + tool + "] not available on this platform: " + missing + ", by which the DAW is recognised\n";
            }
            notRunning.err += std::string(texts.notRunning) + "\n";
            return notRunning;
        }
        const platform::ScriptRun script = services.scripts.run(scriptFor(daw, *appName));
        ToolRun result;
        // When the script could not be launched, err gets two lines: the runner's problem, then
        // the failure line with nothing after its colon.
        if (!script.launched)
            result.err += "[" + tool + "] " + script.problem + "\n";
        if (script.launched && scriptSucceeded(script.output)) {
            result.out = successLine(daw, *appName, path) + "\n";
            return result;
        }
        result.status = 1;
        result.err += failureLine(daw, *appName, script.launched ? trim(script.output) : std::string()) + "\n";
        return result;
    }();

    // Reached after success and failure alike; a user's own file at the staging path is left
    // alone.
    if (ownsStaging)
        files.removeIgnoringErrors(staging);
    run.err.insert(0, createdNote);
    return run;
}

}  // namespace ravelto::daw
