/*
 * Looks once per tick for a single announced file and tells the caller whether to load it, drop it
 * or keep waiting. A hit stores the path before Found is returned, so foundPath() is read after
 * that; a missing folder counts as a failed look.
 */
#include "processor/AnnouncementPoll.h"

#include "bridge/BridgeLog.h"

namespace ravelto::processor {

AnnouncementPoll::AnnouncementPoll(std::string sessionFolder, std::string fileName, std::int64_t startSamples)
    : folder_(std::move(sessionFolder)), name_(std::move(fileName)), start_(startSamples) {}

AnnouncementPoll::Outcome AnnouncementPoll::tick() {
    // Without a session folder there is nowhere to look (never a path
    // relative to the host's working folder).
    if (!folder_.empty()) {
        const RemoteFileLookup lookup = findRemoteFile(folder_, name_);
        if (lookup.state == RemoteFileLookup::State::Found) {
            bridge::bridgeLogf<512>("RCV poll: found '%s' after %d attempts", name_.c_str(), attemptCount_);
            found_ = lookup.path;
            return Outcome::Found;
        }
        if (lookup.state == RemoteFileLookup::State::Refused) {
            bridge::bridgeLogf<512>("RCV: refused file '%s' (%s)", name_.c_str(), lookup.refusal);
            return Outcome::Refused;
        }
    }
    // The count before the increment is tested: looks 1 to 59 return Waiting, and the 60th sees 59
    // and gives up.
    if (attemptCount_++ >= kLastAttempt) {
        bridge::bridgeLogf<512>("RCV poll: gave up on '%s' after 30s", name_.c_str());
        return Outcome::GaveUp;
    }
    return Outcome::Waiting;
}

}  // namespace ravelto::processor
