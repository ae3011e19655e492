// In-process models of the platform services the DAW tools use: a file
// system in memory with injectable failures, a list of running applications,
// a script runner that answers what the test says, MIDI sources and a
// pointer that records what was posted.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/file-ops/FileOps.h"
#include "platform/midi-sources/MidiSources.h"
#include "platform/pointer-events/PointerEvents.h"
#include "platform/running-apps/RunningApps.h"
#include "platform/script-runner/ScriptRunner.h"

namespace ravelto::daw::testing {

// Files and folders are two separate tables, and no operation adds a parent folder by itself.
// Copying and writing refuse a destination file that exists, while moving replaces it, so code
// under test must clear leftovers before it copies or writes, and can rely on a move to put a
// finished file in place of an old one.
class FakeFiles final : public platform::FileOps {
public:
    std::string home = "/home/u";
    std::map<std::string, std::string> files;                 // path -> contents
    std::set<std::string> folders;                            // a copy needs its destination's folder here
    std::set<std::pair<std::string, std::string>> sameFiles;  // pairs that are one file
    // A failure is injected for any operation whose (destination) path contains the text.
    std::string failCopyTo, failMoveTo, failWriteTo, failFolder;
    bool sizeUnreadable = false;
    // Records the paths asked for, whether or not a file was there, so an empty list proves that
    // no removal was even attempted.
    std::vector<std::string> removed;

    std::string homeFolder() override { return home; }
    bool exists(const std::string& path) override { return files.count(path) || folders.count(path); }
    bool isRegularFile(const std::string& path) override { return files.count(path) != 0; }
    // Equal paths count as one file only if the file exists. Pairs are looked up in both orders,
    // so a test enters a pair once.
    bool sameFile(const std::string& a, const std::string& b) override {
        return (a == b && files.count(a)) || sameFiles.count({a, b}) || sameFiles.count({b, a});
    }
    // Adds just the path given, not its parents: after creating /a/b, /a is still unknown to
    // exists().
    platform::FileResult createDirectories(const std::string& path) override {
        if (!failFolder.empty() && path.find(failFolder) != std::string::npos)
            return {false, "Permission denied"};
        folders.insert(path);
        return {};
    }
    void removeIgnoringErrors(const std::string& path) override {
        removed.push_back(path);
        files.erase(path);
    }
    platform::FileResult copy(const std::string& from, const std::string& to) override {
        // The folder is the text before the last slash: copying to /a/b/t.wav needs /a/b in the
        // folder set. This is checked before the injected failure, so a missing folder is reported
        // first.
        if (!files.count(from) || !folders.count(to.substr(0, to.rfind('/'))))
            return {false, "No such file or directory"};
        if (files.count(to))
            return {false, "File exists"};
        if (!failCopyTo.empty() && to.find(failCopyTo) != std::string::npos) {
            files[to] = "half";  // a partly written copy is left behind
            return {false, "No space left on device"};
        }
        files[to] = files[from];
        return {};
    }
    platform::FileResult move(const std::string& from, const std::string& to) override {
        if (!files.count(from))
            return {false, "No such file or directory"};
        if (!failMoveTo.empty() && to.find(failMoveTo) != std::string::npos)
            return {false, "Input/output error"};
        // Overwrites a file already at the destination; the injected failure above returns first
        // and leaves the source where it was.
        files[to] = files[from];
        files.erase(from);
        return {};
    }
    platform::FileResult writeNew(const std::string& path, const std::string& text) override {
        if (files.count(path))
            return {false, "File exists"};
        if (!failWriteTo.empty() && path.find(failWriteTo) != std::string::npos)
            return {false, "Read-only file system"};
        files[path] = text;
        return {};
    }
    std::optional<std::uint64_t> size(const std::string& path) override {
        // The lookup comes before the index below, because operator[] on a map would add an empty
        // file for an unknown path.
        if (sizeUnreadable || !files.count(path))
            return std::nullopt;
        return files[path].size();
    }
};

class FakeApps final : public platform::RunningApps {
public:
    std::vector<platform::RunningApp> apps;
    const char* missing = nullptr;
    std::vector<platform::RunningApp> list() override { return apps; }
    const char* missingBundleIdService() override { return missing; }
};

class FakeScripts final : public platform::ScriptRunner {
public:
    platform::ScriptRun answer{true, "ok\n", {}};
    std::vector<std::string> scripts;
    platform::ScriptRun run(const std::string& script) override {
        // Recorded before the answer is given, so a script counts as sent even when the answer is
        // a failure.
        scripts.push_back(script);
        return answer;
    }
};

struct FakeSource {
    std::optional<std::string> name;
    std::optional<std::int32_t> id;
    // Anything but zero makes setUniqueId fail with this status and leave the id as it was.
    std::int32_t setStatus = 0;
    const char* missing = nullptr;
    int writes = 0;
};

class FakeMidi final : public platform::MidiSources {
public:
    std::vector<FakeSource> sources;
    std::string problem;
    std::size_t count() override { return sources.size(); }
    std::optional<std::string> name(std::size_t i) override { return sources.at(i).name; }
    std::optional<std::int32_t> uniqueId(std::size_t i) override { return sources.at(i).id; }
    // Counts the attempt first, so writes includes refused ones; the id changes on success alone.
    // An index out of range throws from at().
    platform::MidiStatus setUniqueId(std::size_t i, std::int32_t id) override {
        FakeSource& source = sources.at(i);
        ++source.writes;
        if (source.setStatus != 0)
            return {source.setStatus, source.missing};
        source.id = id;
        return {};
    }
    std::string listProblem() override { return problem; }
};

struct PostedEvent {
    platform::PointerEventKind kind;
    double x;
    double y;
    // Coordinates compare exactly, with no tolerance, so expected values must be the same doubles
    // that were posted.
    bool operator==(const PostedEvent&) const = default;
};

class FakePointer final : public platform::PointerEvents {
public:
    std::vector<PostedEvent> posted;
    bool refuse = false;
    bool post(platform::PointerEventKind kind, double x, double y) override {
        // A refused event is not recorded, so posted holds just the accepted ones, in order.
        if (refuse)
            return false;
        posted.push_back({kind, x, y});
        return true;
    }
};

}  // namespace ravelto::daw::testing
