// Receive playback and the companion's control messages on the message
// thread: the processor as the control handler's instance, file
// announcements with their poll timers, loading, subscription and the
// playback testimony step of the tick.

#include "bridge/BridgeLog.h"
#include "diagnostics/CrumbReport.h"
#include "diagnostics/DebugLog.h"
#include "model/TakeCase.h"
#include "processor/AnnouncementPoll.h"
#include "processor/PluginProcessor.h"

namespace ravelto::processor {

// Looks again every 500 ms for the instance's files announced before they
// arrived: one timer for all of them (AnnouncementPolls), started by the
// first and finished when none waits any more. It owns what it needs (a
// share of the instance's message gate, the waiting announcements with the
// folder each was announced for) and a handle to itself; it is deleted
// asynchronously on the message thread, never from inside its own tick. It
// uses the instance only inside the gate, the one posted work runs in, so a
// host destroying the instance on another thread waits for a look already
// loading into it, and no look reaches it after.
class AnnouncementPollTimer final : public juce::Timer {
public:
    static std::shared_ptr<AnnouncementPollTimer> start(RaveltoProcessor& processor,
                                                        std::shared_ptr<LifetimeGate> gate) {
        auto timer = std::shared_ptr<AnnouncementPollTimer>(new AnnouncementPollTimer(processor, std::move(gate)));
        timer->self_ = timer;
        timer->startTimer(AnnouncementPoll::kIntervalMs);
        return timer;
    }

    // Message thread, inside the gate. False when the announcement was refused
    // (too many waiting; logged).
    bool add(AnnouncementPoll poll) { return polls_.add(std::move(poll)); }
    // Stopped for good: a new announcement needs a new timer.
    bool finished() const noexcept { return self_ == nullptr; }
    std::size_t waiting() const noexcept { return polls_.waiting(); }

    void timerCallback() override {
        const bool open = gate_->runWhileOpen([this] {
            for (const auto& found : polls_.tick())
                processor_.loadAnnouncedFile(found.path, found.startSamples);
        });
        if (!open || polls_.empty())
            finish();  // nothing left to wait for, or the instance is gone
    }

private:
    AnnouncementPollTimer(RaveltoProcessor& p, std::shared_ptr<LifetimeGate> instanceGate)
        : processor_(p), gate_(std::move(instanceGate)) {}

    void finish() {
        stopTimer();
        juce::MessageManager::callAsync([last = std::move(self_)] {});
    }

    RaveltoProcessor& processor_;  // used only inside the gate
    std::shared_ptr<LifetimeGate> gate_;
    AnnouncementPolls polls_;
    std::shared_ptr<AnnouncementPollTimer> self_;
};

namespace {

// Sends crumbs reports over the bridge as control frames.
struct RvCrumbLink {
    ravelto::bridge::SocketClient& socket;
    bool isConnected() const { return socket.isConnected(); }
    bool sendControl(const void* data, std::size_t length) { return socket.sendControl(data, length); }
};

}  // namespace

void RaveltoProcessor::handleReceiveFrame(const std::string& fileName, std::uint8_t slot, std::int64_t startSamples) {
    JUCE_ASSERT_MESSAGE_THREAD
    if (slot != 0 && receiveSlot_ >= 1 && std::int32_t(slot) != receiveSlot_) {
        ravelto::bridge::bridgeLogf<512>("RCV: skipping file '%s' (slot %d, we are slot %d)", fileName.c_str(),
                                         int(slot), int(receiveSlot_));
        return;
    }
    // The name comes from the companion's frame: it must name a file inside
    // the session's "remote" folder and nothing else.
    if (const char* refusal = ravelto::processor::remoteNameRefusal(fileName)) {
        ravelto::bridge::bridgeLogf<512>("RCV: refused file '%s' (%s)", fileName.c_str(), refusal);
        return;
    }
    const std::string folder = identity_.sessionFolder();
    if (!folder.empty()) {
        const auto lookup = ravelto::processor::findRemoteFile(folder, fileName);
        if (lookup.state == ravelto::processor::RemoteFileLookup::State::Found) {
            loadAnnouncedFile(lookup.path, startSamples);
            return;
        }
        if (lookup.state == ravelto::processor::RemoteFileLookup::State::Refused) {
            ravelto::bridge::bridgeLogf<512>("RCV: refused file '%s' (%s)", fileName.c_str(), lookup.refusal);
            return;
        }
    }
    auto timer = pollTimer_.lock();
    if (timer == nullptr || timer->finished()) {
        timer = AnnouncementPollTimer::start(*this, messageGate_);
        pollTimer_ = timer;
    }
    if (!timer->add(ravelto::processor::AnnouncementPoll(folder, fileName, startSamples)))
        return;  // too many waiting already; said by the list
    ravelto::bridge::bridgeLogf<512>("RCV: file '%s' not found yet in '%s/remote/', polling...", fileName.c_str(),
                                     folder.c_str());
}

std::size_t RaveltoProcessor::waitingAnnouncements() const {
    const auto timer = pollTimer_.lock();
    return timer != nullptr ? timer->waiting() : 0;
}

void RaveltoProcessor::loadAnnouncedFile(const std::string& path, std::int64_t startSamples) {
    // Opened once, by name inside the remote folder, without following a
    // link: what is read is what was opened, whatever the name points at
    // after the look that found it.
    const auto slash = path.find_last_of('/');
    auto file = slash == std::string::npos
                    ? ravelto::processor::OpenedFile::atAbsolutePath(path)
                    : ravelto::processor::OpenedFile::inFolder(path.substr(0, slash), path.substr(slash + 1));
    const double rate = preparedFormat().sampleRate;
    if (startSamples <= 0)
        receiveLoader_.queueFileFromServer(std::move(file), rate);
    else
        receiveLoader_.loadReceiveFile(std::move(file), startSamples, rate);
}

bool RaveltoProcessor::loadReceiveFile(const std::string& path, std::int64_t startSample) {
    return receiveLoader_.loadReceiveFile(path, startSample, preparedFormat().sampleRate);
}

bool RaveltoProcessor::replaceReceiveFile(const std::string& path, std::int64_t startSample) {
    return receiveLoader_.replaceReceiveFile(path, startSample, preparedFormat().sampleRate);
}

bool RaveltoProcessor::queueFileFromServer(const std::string& path) {
    return receiveLoader_.queueFileFromServer(path, preparedFormat().sampleRate);
}

void RaveltoProcessor::setSubscription(const std::string& sourceUid) {
    // The companion is told the id the instance keeps (and saves), so both
    // sides name the same source.
    subscribedSourceUid_ = ravelto::bridge::subscriptionSource(sourceUid);
    ravelto::bridgejson::Message message;
    if (subscribedSourceUid_.empty()) {
        message["t"] = "unsub";
    } else {
        message["t"] = "sub";
        message["source"] = subscribedSourceUid_;
    }
    sendBridgeJson(message);
}

void RaveltoProcessor::tickReceiveTestimony() {
    receivePlayer_.setReceiving(effectiveRole() == ravelto::model::Role::Receive);
    auto& files = receivePlayer_.files();
    // A file played to its last sample and seen completed can never sound
    // again: it leaves the audio thread's list (its testimony is kept until
    // it is taken).
    files.prune();
    files.reclaim();
    // Taken only when it can be sent: taking marks an event reported, and
    // a send while the bridge is down goes nowhere. Events that happen
    // during a redial wait on their files for the first tick after it.
    if (!socket_.isConnected())
        return;
    for (const auto& t : files.takeTestimony(receivePlayer_.rate())) {
        ravelto::bridgejson::Message message;
        message["t"] = "testimony";
        if (t.event == ravelto::processor::ReceiveTestimony::Event::FirstBlock) {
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

// The processor as the control handler's instance.
bool RaveltoProcessor::ControlHostImpl::isReceive() { return p_.effectiveRole() == ravelto::model::Role::Receive; }
std::string RaveltoProcessor::ControlHostImpl::instanceUid() { return p_.identity_.uid(); }
void RaveltoProcessor::ControlHostImpl::recordCrumb(ravelto::diagnostics::CrumbKind kind, std::int64_t a,
                                                    std::int64_t b) {
    p_.crumbs_.record(kind, ravelto::diagnostics::CrumbThread::Msg, a, b);
}
bool RaveltoProcessor::ControlHostImpl::exchangeAppLinked(bool linked) {
    const bool was = p_.session_.appLinked();
    p_.session_.setAppLinked(linked);
    return was;
}
bool RaveltoProcessor::ControlHostImpl::exchangeIdentityBound(bool bound) {
    return p_.session_.exchangeIdentityBound(bound);
}
std::int32_t RaveltoProcessor::ControlHostImpl::exchangeLiveScriptState(std::int32_t state) {
    const std::int32_t was = p_.session_.liveScriptState();
    p_.session_.setLiveScriptState(state);
    return was;
}
bool RaveltoProcessor::ControlHostImpl::claimTakeTruthSaid() {
    return !getGlobalPluginState().takeTruthSaid.exchange(true);
}
const char* RaveltoProcessor::ControlHostImpl::takeCaseName() {
    return ravelto::model::takeCaseName(p_.currentTakeCase());
}
void RaveltoProcessor::ControlHostImpl::setCrumbsCapable() { p_.crumbsPass_.capable = true; }
bool RaveltoProcessor::ControlHostImpl::replayEnabled() { return p_.socket_.replayEnabled(); }
void RaveltoProcessor::ControlHostImpl::setReplayEnabled(bool enabled) { p_.socket_.setReplayEnabled(enabled); }
void RaveltoProcessor::ControlHostImpl::loadReceiveFile(const std::string& path, std::int64_t start) {
    p_.loadReceiveFile(path, start);
}
void RaveltoProcessor::ControlHostImpl::replaceReceiveFile(const std::string& path, std::int64_t start) {
    p_.replaceReceiveFile(path, start);
}
std::string RaveltoProcessor::ControlHostImpl::subscribedSource() { return p_.subscribedSourceUid_; }
void RaveltoProcessor::ControlHostImpl::setSubscription(const std::string& source) { p_.setSubscription(source); }
void RaveltoProcessor::ControlHostImpl::sendBridgeJson(const ravelto::bridgejson::Message& message) {
    p_.sendBridgeJson(message);
}
void RaveltoProcessor::ControlHostImpl::sendCrumbs(std::int64_t id) {
    RvCrumbLink link{p_.socket_};
    ravelto::diagnostics::sendCrumbs(p_.crumbs_, p_.crumbsPass_.reportCursor, "full", id, link);
}

}  // namespace ravelto::processor
