// Receive playback and the companion's control messages on the message
// thread: the instance as the control handler's host, file
// announcements with their poll timers, loading, subscription and the
// playback testimony step of the tick.

#include "audio/AnnouncementPoll.h"
#include "audio/OpenedFile.h"
#include "audio/RemoteFileName.h"
#include "bridge/BridgeLog.h"
#include "diagnostics/CrumbReport.h"
#include "diagnostics/DebugLog.h"
#include "instance/CrumbLink.h"
#include "instance/Instance.h"
#include "model/TakeCase.h"

namespace ravelto::instance {

// The announcements waiting for their files, and whether a look for them
// is running: one repeating look every 500 ms serves all of them, started
// by the first and finished when none waits any more. The look holds its
// own share of this and of the instance's lifetime gate, and uses the
// instance only inside the gate, the one posted work runs in, so a host
// destroying the instance on another thread waits for a look already
// loading into it, and no look reaches it after.
struct Instance::AnnouncementPolls {
    audio::AnnouncementPolls list;
    bool looking = false;
};

void Instance::handleReceiveFrame(const std::string& fileName, std::uint8_t slot, std::int64_t startSamples) {
    if (slot != 0 && receiveSlot_ >= 1 && std::int32_t(slot) != receiveSlot_) {
        ravelto::bridge::bridgeLogf<512>("RCV: skipping file '%s' (slot %d, we are slot %d)", fileName.c_str(),
                                         int(slot), int(receiveSlot_));
        return;
    }
    // The name comes from the companion's frame: it must name a file inside
    // the session's "remote" folder and nothing else.
    if (const char* refusal = ravelto::audio::remoteNameRefusal(fileName)) {
        ravelto::bridge::bridgeLogf<512>("RCV: refused file '%s' (%s)", fileName.c_str(), refusal);
        return;
    }
    const std::string folder = identity_.sessionFolder();
    if (!folder.empty()) {
        const auto lookup = ravelto::audio::findRemoteFile(folder, fileName);
        if (lookup.state == ravelto::audio::RemoteFileLookup::State::Found) {
            loadAnnouncedFile(lookup.path, startSamples);
            return;
        }
        if (lookup.state == ravelto::audio::RemoteFileLookup::State::Refused) {
            ravelto::bridge::bridgeLogf<512>("RCV: refused file '%s' (%s)", fileName.c_str(), lookup.refusal);
            return;
        }
    }
    if (polls_ == nullptr || !polls_->looking) {
        // A new look starts with a new list.
        polls_ = std::make_shared<AnnouncementPolls>();
        polls_->looking = true;
        host_.repeatOnMessageThread(audio::AnnouncementPoll::kIntervalMs, [this, gate = gate_, polls = polls_] {
            const bool open = gate->runWhileOpen([&] {
                for (const auto& found : polls->list.tick())
                    loadAnnouncedFile(found.path, found.startSamples);
            });
            if (open && !polls->list.empty())
                return true;
            polls->looking = false;  // nothing left to wait for, or the instance is gone
            return false;
        });
    }
    if (!polls_->list.add(ravelto::audio::AnnouncementPoll(folder, fileName, startSamples)))
        return;  // too many waiting already; said by the list
    ravelto::bridge::bridgeLogf<512>("RCV: file '%s' not found yet in '%s/remote/', polling...", fileName.c_str(),
                                     folder.c_str());
}

std::size_t Instance::waitingAnnouncements() const { return polls_ != nullptr ? polls_->list.waiting() : 0; }

void Instance::loadAnnouncedFile(const std::string& path, std::int64_t startSamples) {
    // Opened once, by name inside the remote folder, without following a
    // link: what is read is what was opened, whatever the name points at
    // after the look that found it.
    const auto slash = path.find_last_of('/');
    auto file = slash == std::string::npos
                    ? ravelto::audio::OpenedFile::atAbsolutePath(path)
                    : ravelto::audio::OpenedFile::inFolder(path.substr(0, slash), path.substr(slash + 1));
    const double rate = preparedFormat().sampleRate;
    if (startSamples <= 0)
        receiveLoader_.queueFileFromServer(std::move(file), rate);
    else
        receiveLoader_.loadReceiveFile(std::move(file), startSamples, rate);
}

bool Instance::loadReceiveFile(const std::string& path, std::int64_t startSample) {
    return receiveLoader_.loadReceiveFile(path, startSample, preparedFormat().sampleRate);
}

bool Instance::replaceReceiveFile(const std::string& path, std::int64_t startSample) {
    return receiveLoader_.replaceReceiveFile(path, startSample, preparedFormat().sampleRate);
}

bool Instance::queueFileFromServer(const std::string& path) {
    return receiveLoader_.queueFileFromServer(path, preparedFormat().sampleRate);
}

void Instance::setSubscription(const std::string& sourceUid) {
    // The companion is told the id the instance keeps (and saves), so both
    // sides name the same source.
    settings_.setSubscription(ravelto::bridge::subscriptionSource(sourceUid));
    const std::string& source = settings_.subscribedSource();
    ravelto::bridgejson::Message message;
    if (source.empty()) {
        message["t"] = "unsub";
    } else {
        message["t"] = "sub";
        message["source"] = source;
    }
    sendBridgeJson(message);
}

void Instance::tickReceiveTestimony() {
    receivePlayer_.setReceiving(effectiveRole() == model::Role::Receive);
    auto& files = receivePlayer_.files();
    // A file played to its last sample and seen completed can never sound
    // again: it leaves the audio thread's list (its testimony is kept until
    // it is taken).
    files.prune();
    files.reclaim();
    // Taken only when it can be sent: taking marks an event reported, and
    // a send while the bridge is down goes nowhere. Events that happen
    // during a redial wait on their files for the first tick after it.
    if (!outbox_.connected())
        return;
    for (const auto& t : files.takeTestimony(receivePlayer_.rate())) {
        ravelto::bridgejson::Message message;
        message["t"] = "testimony";
        if (t.event == ravelto::audio::ReceiveTestimony::Event::FirstBlock) {
            ravelto::bridge::bridgeLogf<512>("RCV-TESTIMONY first-block file='%s' at=%lld start=%lld",
                                             t.fileName.c_str(), static_cast<long long>(t.at),
                                             static_cast<long long>(t.start));
            message["event"] = "first-block";
            message["file"] = t.fileName;
            message["at"] = std::to_string(t.at);
            message["start"] = std::to_string(t.start);
        } else {
            ravelto::bridge::bridgeLogf<512>("RCV-TESTIMONY completed file='%s' at=%lld", t.fileName.c_str(),
                                             static_cast<long long>(t.at));
            message["event"] = "completed";
            message["file"] = t.fileName;
            message["at"] = std::to_string(t.at);
        }
        sendBridgeJson(message);
    }
}

// The instance as the control handler's host.
bool Instance::ControlHostImpl::isReceive() { return p_.effectiveRole() == model::Role::Receive; }
std::string Instance::ControlHostImpl::instanceUid() { return p_.identity_.uid(); }
void Instance::ControlHostImpl::recordCrumb(ravelto::diagnostics::CrumbKind kind, std::int64_t a, std::int64_t b) {
    p_.crumbs_.record(kind, ravelto::diagnostics::CrumbThread::Msg, a, b);
}
bool Instance::ControlHostImpl::exchangeAppLinked(bool linked) {
    const bool was = p_.session_.appLinked();
    p_.session_.setAppLinked(linked);
    return was;
}
bool Instance::ControlHostImpl::exchangeIdentityBound(bool bound) { return p_.session_.exchangeIdentityBound(bound); }
std::int32_t Instance::ControlHostImpl::exchangeLiveScriptState(std::int32_t state) {
    const std::int32_t was = p_.session_.liveScriptState();
    p_.session_.setLiveScriptState(state);
    return was;
}
bool Instance::ControlHostImpl::claimTakeTruthSaid() { return !takes::sharedTakeState().takeTruthSaid.exchange(true); }
const char* Instance::ControlHostImpl::takeCaseName() { return ravelto::model::takeCaseName(p_.currentTakeCase()); }
void Instance::ControlHostImpl::setCrumbsCapable() { p_.crumbsPass_.capable = true; }
bool Instance::ControlHostImpl::replayEnabled() { return p_.socket_.replayEnabled(); }
void Instance::ControlHostImpl::setReplayEnabled(bool enabled) { p_.socket_.setReplayEnabled(enabled); }
void Instance::ControlHostImpl::loadReceiveFile(const std::string& path, std::int64_t start) {
    p_.loadReceiveFile(path, start);
}
void Instance::ControlHostImpl::replaceReceiveFile(const std::string& path, std::int64_t start) {
    p_.replaceReceiveFile(path, start);
}
std::string Instance::ControlHostImpl::subscribedSource() { return p_.settings_.subscribedSource(); }
void Instance::ControlHostImpl::setSubscription(const std::string& source) { p_.setSubscription(source); }
void Instance::ControlHostImpl::sendBridgeJson(const ravelto::bridgejson::Message& message) {
    p_.sendBridgeJson(message);
}
void Instance::ControlHostImpl::sendCrumbs(std::int64_t id) {
    CrumbLink link{p_.socket_};
    ravelto::diagnostics::sendCrumbs(p_.crumbs_, p_.crumbsPass_.reportCursor, "full", id, link);
}

}  // namespace ravelto::instance
