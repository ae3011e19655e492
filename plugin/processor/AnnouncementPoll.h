#pragma once

// Waiting for an announced file that has not arrived in the session's
// "remote" folder yet: looked for every 500 ms, given up after 30 s.
//
// The timer that drives it is the plug-in's; this is the rule, so it is
// tested without waiting.

#include <cstdint>
#include <string>

#include "processor/RemoteFileName.h"

namespace ravelto::processor {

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

}  // namespace ravelto::processor
