/*
 * Keeps a bounded list of announced files and looks for each one once per tick until it is found,
 * refused or given up. AnnouncementPoll holds one file's state and decides the outcome of a look;
 * AnnouncementPolls runs the looks, compacts its list in place and returns the found files in
 * arrival order. Calls to add() between two ticks share one refusal log line, and the next tick
 * reports the rest as a count.
 */
#include "audio/AnnouncementPoll.h"

#include "bridge/BridgeLog.h"

namespace ravelto::audio {

AnnouncementPoll::AnnouncementPoll(std::string sessionFolder, std::string fileName, std::int64_t startSamples)
    : folder_(std::move(sessionFolder)), name_(std::move(fileName)), start_(startSamples) {}

AnnouncementPoll::Outcome AnnouncementPoll::tick() {
    // Without a session folder there is nowhere to look (never a path
    // relative to the host's working folder).
    if (!folder_.empty()) {
        const RemoteFileLookup lookup = findRemoteFile(folder_, name_);
        if (lookup.state == RemoteFileLookup::State::Found) {
            // The count covers earlier failed looks only, so a file found at the first look is
            // logged with 0 attempts.
            bridge::bridgeLogf<512>("RCV poll: found '%s' after %d attempts", name_.c_str(), attemptCount_);
            found_ = lookup.path;
            return Outcome::Found;
        }
        if (lookup.state == RemoteFileLookup::State::Refused) {
            bridge::bridgeLogf<512>("RCV: refused file '%s' (%s)", name_.c_str(), lookup.refusal);
            return Outcome::Refused;
        }
    }
    // The old count is compared, then raised: looks 1 to 59 see 0 to 58 and wait, look 60 sees 59
    // and gives up. An empty folder uses up attempts too.
    if (attemptCount_++ >= kLastAttempt) {
        bridge::bridgeLogf<512>("RCV poll: gave up on '%s' after 30s", name_.c_str());
        return Outcome::GaveUp;
    }
    return Outcome::Waiting;
}

bool AnnouncementPolls::add(AnnouncementPoll poll) {
    if (waiting_.size() < kMaxWaiting) {
        waiting_.push_back(std::move(poll));
        return true;
    }
    ++refused_;
    if (refusalLogged_) {
        ++refusedUnnamed_;
    } else {
        refusalLogged_ = true;
        bridge::bridgeLogf<512>("RCV: refused file '%s' (%zu announced files already waiting, the most that may)",
                                poll.fileName().c_str(), waiting_.size());
    }
    return false;
}

std::vector<AnnouncementPolls::Found> AnnouncementPolls::tick() {
    // Reported before the counters are cleared, and before this tick's looks shorten the list, so
    // the size logged is the one from before the looks.
    if (refusedUnnamed_ != 0)
        bridge::bridgeLogf<160>("RCV: %llu more announced files refused since (%zu waiting)",
                                static_cast<unsigned long long>(refusedUnnamed_), waiting_.size());
    refusalLogged_ = false;
    refusedUnnamed_ = 0;

    std::vector<Found> found;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < waiting_.size(); ++i) {
        AnnouncementPoll& poll = waiting_[i];
        switch (poll.tick()) {
            case AnnouncementPoll::Outcome::Waiting:
                // Survivors slide down over finished entries: with waiting, found, waiting, entry
                // 2 moves to slot 1 and kept ends at 2. The test avoids moving an entry onto
                // itself, which could empty its strings.
                if (kept != i)
                    waiting_[kept] = std::move(poll);
                ++kept;
                break;
            case AnnouncementPoll::Outcome::Found:
                found.push_back({poll.foundPath(), poll.startSamples()});
                break;
            case AnnouncementPoll::Outcome::Refused:
            case AnnouncementPoll::Outcome::GaveUp:
                break;
        }
    }
    waiting_.erase(waiting_.begin() + std::ptrdiff_t(kept), waiting_.end());
    return found;
}

}  // namespace ravelto::audio
