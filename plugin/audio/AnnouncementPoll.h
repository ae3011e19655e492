#pragma once

// Waiting for an announced file that has not arrived in the session's
// "remote" folder yet: looked for every 500 ms, given up after 30 s.
//
// One instance waits for all its announcements together (AnnouncementPolls),
// on one timer of the plug-in's, and only for a bounded number of them: the
// announcements come from outside, and each name waiting costs a look on the
// message thread every 500 ms. These are the rules, so they are tested
// without waiting.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/RemoteFileName.h"

namespace ravelto::audio {

class AnnouncementPoll {
public:
    static constexpr int kIntervalMs = 500;
    static constexpr int kLastAttempt = 59;  // the 60th failed look, 30 s after the announcement

    AnnouncementPoll(std::string sessionFolder, std::string fileName, std::int64_t startSamples);

    enum class Outcome { Found, Refused, Waiting, GaveUp };
    // One look; logs "found" and "gave up" itself. After Found, foundPath()
    // is the file to load.
    Outcome tick();

    const std::string& foundPath() const noexcept { return found_; }
    const std::string& fileName() const noexcept { return name_; }
    std::int64_t startSamples() const noexcept { return start_; }
    int attempts() const noexcept { return attemptCount_; }

private:
    std::string folder_;
    std::string name_;
    std::int64_t start_;
    int attemptCount_ = 0;
    std::string found_;
};

// Every announcement of one instance still waiting for its file. Message
// thread only.
class AnnouncementPolls {
public:
    // The most that wait at once. A session's collaborators announce a file
    // per track and take, seconds before it lands; hundreds at once is already
    // far past that, and 256 looks every 500 ms stay a small fraction of a
    // millisecond's work each.
    static constexpr std::size_t kMaxWaiting = 256;

    // Starts waiting for `poll`'s file. False when kMaxWaiting already wait:
    // the announcement is dropped and logged ("RCV: refused file ..."); while
    // the list stays full, later refusals are counted and said in one line at
    // the next look, so a flood cannot flood the log as well.
    bool add(AnnouncementPoll poll);

    struct Found {
        std::string path;
        std::int64_t startSamples = 0;
    };
    // One look at every waiting announcement, in the order they came. Found,
    // refused and given-up ones stop waiting; the found ones are returned, in
    // that order, to be loaded.
    std::vector<Found> tick();

    std::size_t waiting() const noexcept { return waiting_.size(); }
    bool empty() const noexcept { return waiting_.empty(); }
    // Announcements refused because the list was full, since it was made.
    std::uint64_t refused() const noexcept { return refused_; }

private:
    std::vector<AnnouncementPoll> waiting_;
    std::uint64_t refused_ = 0;
    bool refusalLogged_ = false;        // a refusal was named since the last look
    std::uint64_t refusedUnnamed_ = 0;  // refusals since then, said at the next look
};

}  // namespace ravelto::audio
