#include "daw/LiveImport.h"

#include "daw/NumberArgs.h"
#include "daw/TakeDescription.h"
#include "daw/TextEscape.h"

namespace ravelto::daw {
namespace {

constexpr const char* kUsage = "Usage: wavpush-live <wavPath> [startSample] [trackIndex] [trackName] [positionBeats]\n";

ToolRun fail(std::string line) { return {1, {}, std::move(line) + "\n"}; }

// A name that stays inside the library folder when appended to it.
bool isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

std::optional<LiveTake> parseLiveArgs(const std::vector<std::string>& args) {
    if (args.empty())
        return std::nullopt;
    LiveTake take;
    take.wavPath = args[0];
    // args[1] is the start sample, accepted for the caller's convenience only.
    if (args.size() > 2)
        take.trackIndex = parseInteger(args[2]).value_or(-1);
    if (args.size() > 3)
        take.trackName = args[3];
    if (args.size() > 4)
        take.positionBeats = parseDecimal(args[4]).value_or(0.0);
    return take;
}

std::string fileNameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string baseNameOf(const std::string& fileName) {
    const std::size_t dot = fileName.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? fileName : fileName.substr(0, dot);
}

std::string liveNotificationScript(const std::string& baseName) {
    return "tell application \"Live\" to activate\n"
           "delay 0.1\n"
           "display notification \"Ravelto take ready \xE2\x80\x94 auto-importing or check User Library "
           "\xE2\x86\x92 Samples \xE2\x86\x92 Imported \xE2\x86\x92 Ravelto\" with title \"Ravelto\" subtitle " +
           appleScriptLiteral(baseName);
}

ToolRun runLiveImport(const std::vector<std::string>& args, ImportServices services, const std::string& createdAt) {
    platform::FileOps& files = services.files;
    const auto take = parseLiveArgs(args);
    if (!take)
        return {1, {}, kUsage};
    if (!files.exists(take->wavPath))
        return fail("Error: File not found: " + take->wavPath);

    // The name is appended to the library folder, so it must be one plain
    // path component (a path ending in "/.." would otherwise leave it); and
    // only a regular file is copied (a device such as /dev/zero never ends).
    const std::string fileName = fileNameOf(take->wavPath);
    if (!isPlainFileName(fileName) || !files.isRegularFile(take->wavPath)) {
        return fail("Error copying WAV to Live User Library: not a file: " + take->wavPath);
    }
    const std::string baseName = baseNameOf(fileName);

    const std::string home = files.homeFolder();
    if (home.empty())
        return fail("Error creating Live User Library folder: home folder unknown");
    const std::string folder = home + kLiveLibraryFolder;
    if (const auto made = files.createDirectories(folder); !made.ok) {
        return fail("Error creating Live User Library folder: " + made.error);
    }

    const std::string placed = folder + "/" + fileName;
    const std::string placedPartial = placed + ".partial";
    const std::string description = folder + "/" + baseName + ".json";
    const std::string descriptionPartial = description + ".partial";
    // A take that already is the placed file is not removed and copied onto
    // itself (which would delete it); only its description is renewed.
    const bool alreadyPlaced = files.sameFile(take->wavPath, placed);
    // A take called "x.json" would have its description written over it.
    const bool descriptionClashes = description == placed;

    ToolRun run;
    if (!alreadyPlaced)
        files.removeIgnoringErrors(placed);
    files.removeIgnoringErrors(placedPartial);
    if (!descriptionClashes)
        files.removeIgnoringErrors(description);
    files.removeIgnoringErrors(descriptionPartial);

    if (!alreadyPlaced) {
        auto copied = files.copy(take->wavPath, placedPartial);
        if (copied.ok)
            copied = files.move(placedPartial, placed);
        if (!copied.ok) {
            files.removeIgnoringErrors(placedPartial);
            return fail("Error copying WAV to Live User Library: " + copied.error);
        }
    }

    bool described = false;
    if (descriptionClashes) {
        run.err += "Error writing sidecar JSON: its name " + baseName + ".json is the take's own file name\n";
    } else {
        TakeDescription text{baseName,           fileName, take->trackName, take->trackIndex, take->positionBeats,
                             files.size(placed), createdAt};
        auto written = files.writeNew(descriptionPartial, describeTake(text));
        if (written.ok)
            written = files.move(descriptionPartial, description);
        if (written.ok) {
            described = true;
        } else {
            files.removeIgnoringErrors(descriptionPartial);
            run.err += "Error writing sidecar JSON: " + written.error + "\n";
        }
    }

    bool anyBundleId = false;
    for (const platform::RunningApp& app : services.apps.list()) {
        if (!app.bundleIdentifier)
            continue;
        anyBundleId = true;
        if (lowercase(*app.bundleIdentifier).find("ableton.live") == std::string::npos)
            continue;
        // The notice is a courtesy: a runner that cannot start changes nothing.
        services.scripts.run(liveNotificationScript(baseName));
        break;
    }
    if (!anyBundleId) {
        if (const char* missing = services.apps.missingBundleIdService(); missing != nullptr) {
            run.err += std::string("[wavpush-live] not available on this platform: ") + missing +
                       "; Live cannot be recognised, so no notice was shown\n";
        }
    }

    run.out = "Placed in Ableton Live User Library: " + placed + "\n";
    if (described)
        run.out += "Sidecar written: " + description + "\n";
    return run;
}

}  // namespace ravelto::daw
