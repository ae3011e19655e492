// The instance's life: construction and teardown, who it is (role, master
// bus, registry, stem id) and what the host prepared it for.

#include "instance/Instance.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>

#include "bridge/session/SessionCodeFile.h"
#include "bridge/session/SessionFolder.h"
#include "diagnostics/CrumbLog.h"
#include "diagnostics/DebugLog.h"
#include "identity/MasterBus.h"

namespace ravelto::instance {

std::uint32_t Instance::drawSequenceStart(HostPort& host) {
    // Each instance starts its stem sequence somewhere random so the companion
    // never mistakes a new stream for a replay of an old one.
    std::uint32_t value = 0;
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        if (::read(fd, &value, sizeof value) != ssize_t(sizeof value))
            value = std::uint32_t(host.randomBelow(0x10000000));
        ::close(fd);
    } else {
        value = std::uint32_t(host.randomBelow(0x10000000));
    }
    return value & 0x0FFFFFFFu;
}

Instance::Instance(HostPort& host, Outbox* outbox)
    : host_(host), outbox_(outbox != nullptr ? *outbox : sessionOutbox_) {
    crumbRingId_ = host_.freshUuidHex().substr(0, 12);
    crumbs_.setId(crumbRingId_);

    crumbs_.record(diagnostics::CrumbKind::InstanceCreated, diagnostics::CrumbThread::Host, 0, 0);
    // A collaborator's file refused (after its log line) is reported to the
    // companion with the breadcrumbs.
    receiveLoader_.onRefused([this](audio::ReceiveLoader::Refusal why) {
        crumbs_.record(diagnostics::CrumbKind::ReceiveRefused, diagnostics::CrumbThread::Msg, std::int64_t(why), 0);
    });

    auto& live = registry::instanceRegistry();
    {
        std::lock_guard lock(live.mutex);
        registryKey_ = live.joinLocked(*this);
        if (!live.sessionCode.empty())
            identity_.setSessionCode(live.sessionCode);
    }

    if (getSessionCode().empty()) {
        const auto reading = bridge::readSessionCode(bridge::companionFolder());
        if (reading.status == bridge::SessionCodeReading::Status::NotText)
            raveltoLog("Companion session file is not valid UTF-8 text — ignored");
        const std::string& discovered = reading.code;
        if (!discovered.empty()) {
            identity_.setSessionCode(discovered);
            raveltoLogf<256>("Auto-discovered session code from companion: '%s'", discovered.c_str());
        }
    }

    // A code adopted here must also name its session folder, or files the
    // companion delivers for this session could never be found (the sync in
    // the tick only re-derives it when the code changes).
    if (const std::string code = getSessionCode(); !code.empty())
        (void)deriveSessionFolder(code);

    // Last: from here on the companion's bytes can arrive. The callback holds
    // its own share of everything it touches, so a reactor that outlives this
    // instance can never reach freed memory.
    socket_.setReceiveCallback(makeBridgeReceiveCallback());
}

Instance::~Instance() {
    // Waits for a tick, a look for announced files, posted work or the
    // editor already using the instance (the host may destroy it on a thread
    // of its own), and turns all of them away from here on.
    gate_->close();
    // A take this instance speaks for must not end with it unheard: it
    // passes to an instance that records on, or its stop goes out before
    // the bridge closes. Neither the tick nor posted work runs any more.
    if (takeWatch_.releaseForTeardown(diagnostics::crumbSteadyNowNs()))
        (void)socket_.flushControl(kTeardownFlushMs);
    socket_.stopForTeardown(10'000);

    crumbs_.record(diagnostics::CrumbKind::InstanceDestroyed, diagnostics::CrumbThread::Host, 0, 0);
    // From where the tick's flush stopped, so nothing is logged twice.
    diagnostics::CrumbCursor lastFlush = crumbsPass_.logCursor;
    diagnostics::flushCrumbsToLog(crumbs_, lastFlush, 64, true, identity_.uid());

    auto& live = registry::instanceRegistry();
    {
        std::lock_guard lock(live.mutex);
        live.leaveLocked(registryKey_, receiveSlot_);
    }
    // Only after the registry lock is released: this may wait for the reactor.
    socket_.disconnect();
}

model::Role Instance::effectiveRole() const {
    const AudioSettings chosen = settings_.audio();
    return model::effectiveRoleFor(onMasterBus_.load(), chosen.roleUser, chosen.roleSource);
}

void Instance::chooseRole(model::Role role) {
    settings_.chooseRole(role);
    receivePlayer_.setReceiving(role == model::Role::Receive);
}

void Instance::setMasterRecord(bool on) { settings_.setMasterRecord(on); }

void Instance::setChosenStemName(const std::string& name) {
    if (identity_.chosenStemName() == name)
        return;
    identity_.setChosenStemName(name);
    session_.markHelloDirty();
}

double Instance::tailLengthSeconds() const {
    // A receiving track plays collaborators' files long after its input stops.
    return effectiveRole() == model::Role::Receive ? 86400.0 : 0.0;
}

void Instance::masterBusCheck(const std::string& hostTrackName) {
    const bool isMaster = identity::isMasterBusName(hostTrackName);
    if (onMasterBus_.exchange(isMaster) == isMaster)
        return;

    raveltoLogf<512>("MASTER-CHECK[%p]: trackName='%s' → %s", static_cast<void*>(this), hostTrackName.c_str(),
                     isMaster ? "ON MASTER BUS" : "NOT on master bus");

    auto& live = registry::instanceRegistry();
    std::lock_guard lock(live.mutex);
    if (isMaster && receiveSlot_ >= 1) {
        live.releaseReceiveSlotLocked(receiveSlot_, registryKey_);
        receiveSlot_ = -1;
        raveltoLog("Released receive slot (now master)");
    } else if (!isMaster && receiveSlot_ < 1) {
        receiveSlot_ = live.claimReceiveSlotLocked(registryKey_);
        raveltoLogf<128>("SLOT[%p]: claimed receive slot %d", static_cast<void*>(this), receiveSlot_);
    }
}

void Instance::hostNamedTrack(const std::string& name) {
    if (name.empty())
        return;  // keeps "Track 1" or the restored name
    if (identity_.hostNamedTrack(name)) {
        session_.sendTrackName();
        session_.markHelloDirty();
    }
    masterBusCheck(name);
    mintStemId(identity::InstanceIdentity::StemIdOrigin::HostName);
}

void Instance::mintStemId(identity::InstanceIdentity::StemIdOrigin origin) {
    (void)identity_.mintStemId(onMasterBus_.load(), host_.freshUuidHex(), origin);
}

std::string Instance::resolvedStemName() const {
    return identity_.resolvedStemName(masterRecord(), onMasterBus_.load());
}

PreparedFormat Instance::preparedFormat() const noexcept {
    // Each field is a word of its own, so even a read that keeps overlapping
    // a prepare (a host thread stalled inside publish) sees whole values,
    // from one prepare or the one before.
    PreparedFormat format;
    std::uint64_t version = 0;
    (void)preparedFormat_.read(format, version, 16);
    return format;
}

void Instance::prepare(double newSampleRate, int maximumBlockSize) {
    preparedFormat_.publish({newSampleRate, std::int32_t(maximumBlockSize), true});
    // Queued files are resampled as they play, at the rate from here on.
    receivePlayer_.prepare(newSampleRate);

    // Hosts do send blocks longer than they declared: size the frame scratch
    // for the largest frame the bridge sends, so the audio thread never grows it.
    stemStreamer_.prepare();
    takeWatch_.prepare();

    if (firstPrepareMs_.load() == 0) {
        const auto now = std::int32_t(host_.millisecondCounter());
        firstPrepareMs_.store(now == 0 ? 1 : now);
    }

    const char* outcome = socket_.resizeStemLane(newSampleRate);
    raveltoLogf<160>("STEM-LANE %s %.0f Hz: %.1f MB (%d s of stereo)", outcome, newSampleRate,
                     double(socket_.stemLaneCapacity()) / 1'000'000.0, 24);

    const auto rounded = std::int64_t(std::llround(newSampleRate));
    if (lastRoundedSampleRate_ > 0 && lastRoundedSampleRate_ != rounded)
        crumbs_.record(diagnostics::CrumbKind::SampleRate, diagnostics::CrumbThread::Host, rounded,
                       lastRoundedSampleRate_);
    lastRoundedSampleRate_ = rounded;
    crumbs_.record(diagnostics::CrumbKind::Prepare, diagnostics::CrumbThread::Host, rounded, maximumBlockSize);
}

std::vector<std::uint8_t> Instance::saveState() { return state::saveInstanceState(savedStateHost_); }

void Instance::restoreState(std::span<const std::uint8_t> bytes) {
    (void)state::restoreInstanceState(savedStateHost_, bytes);
}

SettingsValue Instance::settings() const {
    const AudioSettings chosen = settings_.audio();
    SettingsValue value;
    value.roleUser = chosen.roleUser;
    value.roleSource = chosen.roleSource;
    value.masterRecord = chosen.masterRecord;
    value.trackName = identity_.trackName();
    value.stemName = identity_.chosenStemName();
    value.sessionCode = identity_.sessionCode();
    value.serverHost = session_.serverHost();
    value.serverPort = session_.serverPort();
    value.subscribedSource = settings_.subscribedSource();
    value.monitorLevel = receivePlayer_.getMonitorLevel();
    return value;
}

std::int32_t Instance::queuedFiles() {
    // Queued: still active, that is not yet played past its last sample.
    std::int32_t queued = 0;
    for (const auto& file : receivePlayer_.files().files())
        if (file->active.load(std::memory_order_relaxed))
            ++queued;
    return queued;
}

}  // namespace ravelto::instance
