#include "processor/PluginProcessor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "bridge/session/SessionFolder.h"
#include "diagnostics/CrumbLog.h"
#include "diagnostics/DebugLog.h"
#include "editor/PluginEditor.h"
#include "editor/ProcessorEditorModel.h"
#include "processor/MasterBus.h"
#include "processor/SessionCodeFile.h"
#include "processor/identity/StemId.h"
#include "processor/identity/StemName.h"

namespace ravelto::processor {

std::string RaveltoProcessor::freshUuidHex() {
    // juce::Uuid is a random version-4 UUID; toString() is 32 lower-case hex digits.
    return juce::Uuid().toString().toLowerCase().toStdString();
}

RaveltoProcessor::BusesProperties RaveltoProcessor::makeBuses() {
    auto buses = BusesProperties()
                     .withInput("Input", juce::AudioChannelSet::stereo(), true)
                     .withOutput("Output", juce::AudioChannelSet::stereo(), true);
    for (int i = 1; i <= kRemoteOutputs; ++i)
        buses = buses.withOutput("Remote " + juce::String(i), juce::AudioChannelSet::mono(), false);
    return buses;
}

std::uint32_t RaveltoProcessor::drawSequenceStart() {
    // Each instance starts its stem sequence somewhere random so the companion
    // never mistakes a new stream for a replay of an old one.
    std::uint32_t value = 0;
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        if (::read(fd, &value, sizeof value) != ssize_t(sizeof value))
            value = std::uint32_t(juce::Random::getSystemRandom().nextInt());
        ::close(fd);
    } else {
        value = std::uint32_t(juce::Random::getSystemRandom().nextInt());
    }
    return value & 0x0FFFFFFFu;
}

RaveltoProcessor::RaveltoProcessor() : juce::AudioProcessor(makeBuses()) {
    bypass_ = new juce::AudioParameterBool(juce::ParameterID{"bypass", 1}, "Bypass", false);
    addParameter(bypass_);
    crumbRingId_ = juce::Uuid().toDashedString().removeCharacters("-").substring(0, 12).toStdString();
    crumbs_.setId(crumbRingId_);

    crumbs_.record(ravelto::diagnostics::CrumbKind::InstanceCreated, ravelto::diagnostics::CrumbThread::Host, 0, 0);
    // A collaborator's file refused (after its log line) is reported to the
    // companion with the breadcrumbs.
    receiveLoader_.onRefused([this](ravelto::processor::ReceiveLoader::Refusal why) {
        crumbs_.record(ravelto::diagnostics::CrumbKind::ReceiveRefused, ravelto::diagnostics::CrumbThread::Msg,
                       std::int64_t(why), 0);
    });

    auto& global = getGlobalPluginState();
    {
        std::lock_guard lock(global.mutex);
        global.instances.insert(this);
        if (!global.sessionCode.empty())
            identity_.setSessionCode(global.sessionCode);
    }

    if (getSessionCode().empty()) {
        const auto reading = ravelto::processor::readSessionCode(ravelto::processor::companionFolder());
        if (reading.status == ravelto::processor::SessionCodeReading::Status::NotText)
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

    startTimer(kTickMs);

    // Last: from here on the companion's bytes can arrive. The callback holds
    // its own share of everything it touches, so a writer that outlives this
    // instance can never reach freed memory.
    socket_.setReceiveCallback(makeBridgeReceiveCallback());
}

RaveltoProcessor::~RaveltoProcessor() {
    stopTimer();  // no tick starts after this...
    {
        // ...but one may already be running on the plug-in's message thread
        // when the host destroys us on another thread: let it finish.
        const std::lock_guard waitForTick(tickRunning_);
    }
    messageGate_->close();  // likewise for an announcement poll, and none looks after this
    // A take this instance speaks for must not end with it unheard: it
    // passes to an instance that records on, or its stop goes out before
    // the bridge closes. Neither the tick nor posted work runs any more.
    if (takeWatch_.releaseForTeardown(ravelto::diagnostics::crumbSteadyNowNs()))
        (void)socket_.flushControl(kTeardownFlushMs);
    cancelPendingUpdate();
    socket_.stopForTeardown(10'000);
    aliveToken_->store(false);

    crumbs_.record(ravelto::diagnostics::CrumbKind::InstanceDestroyed, ravelto::diagnostics::CrumbThread::Host, 0, 0);
    // From where the tick's flush stopped, so nothing is logged twice.
    ravelto::diagnostics::CrumbCursor lastFlush = crumbsPass_.logCursor;
    ravelto::diagnostics::flushCrumbsToLog(crumbs_, lastFlush, 64, true, identity_.uid());

    auto& global = getGlobalPluginState();
    {
        std::lock_guard lock(global.mutex);
        global.unregisterLocked(this, receiveSlot_);
    }
    // Only after the registry lock is released: this may wait for the writer.
    socket_.disconnect();
}

ravelto::model::Role RaveltoProcessor::effectiveRole() const {
    return ravelto::model::effectiveRoleFor(onMasterBus_.load(), roleUser_.load(), roleSource_.load());
}

double RaveltoProcessor::getTailLengthSeconds() const {
    // A receiving track plays collaborators' files long after its input stops.
    return effectiveRole() == ravelto::model::Role::Receive ? 86400.0 : 0.0;
}

bool RaveltoProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const {
    const auto mainIn = layouts.getMainInputChannelSet();
    const auto mainOut = layouts.getMainOutputChannelSet();
    const bool stereo = mainIn == juce::AudioChannelSet::stereo() && mainOut == juce::AudioChannelSet::stereo();
    const bool mono = mainIn == juce::AudioChannelSet::mono() && mainOut == juce::AudioChannelSet::mono();
    if (!stereo && !mono)
        return false;
    for (int bus = 1; bus < layouts.outputBuses.size(); ++bus) {
        const auto& set = layouts.outputBuses.getReference(bus);
        if (!set.isDisabled() && set != juce::AudioChannelSet::mono())
            return false;
    }
    return true;
}

void RaveltoProcessor::masterBusCheck(const juce::String& hostTrackName) {
    const bool isMaster = ravelto::processor::isMasterBusName(hostTrackName.toStdString());
    if (onMasterBus_.exchange(isMaster) == isMaster)
        return;

    raveltoLogf<512>("MASTER-CHECK[%p]: trackName='%s' → %s", static_cast<void*>(this), hostTrackName.toRawUTF8(),
                     isMaster ? "ON MASTER BUS" : "NOT on master bus");

    auto& global = getGlobalPluginState();
    std::lock_guard lock(global.mutex);
    if (isMaster && receiveSlot_ >= 1) {
        global.releaseReceiveSlotLocked(receiveSlot_, this);
        receiveSlot_ = -1;
        raveltoLog("Released receive slot (now master)");
    } else if (!isMaster && receiveSlot_ < 1) {
        receiveSlot_ = global.claimReceiveSlotLocked(this);
        raveltoLogf<128>("SLOT[%p]: claimed receive slot %d", static_cast<void*>(this), receiveSlot_);
    }
}

void RaveltoProcessor::updateTrackProperties(const TrackProperties& properties) {
    const std::string hostName = properties.name.toStdString();
    if (hostName.empty())
        return;  // keeps "Track 1" or the restored name
    if (identity_.hostNamedTrack(hostName)) {
        session_.sendTrackName();
        session_.markHelloDirty();
    }
    masterBusCheck(properties.name);
    mintStemId(ravelto::identity::InstanceIdentity::StemIdOrigin::HostName);
}

void RaveltoProcessor::mintStemId(ravelto::identity::InstanceIdentity::StemIdOrigin origin) {
    (void)identity_.mintStemId(onMasterBus_.load(), freshUuidHex(), origin);
}

std::string RaveltoProcessor::resolvedStemName() const {
    return identity_.resolvedStemName(masterRecord_.load(), onMasterBus_.load());
}

PreparedFormat RaveltoProcessor::preparedFormat() const noexcept {
    // Each field is a word of its own, so even a read that keeps overlapping
    // a prepare (a host thread stalled inside publish) sees whole values,
    // from one prepare or the one before.
    PreparedFormat format;
    std::uint64_t version = 0;
    (void)preparedFormat_.read(format, version, 16);
    return format;
}

void RaveltoProcessor::prepareToPlay(double newSampleRate, int maximumBlockSize) {
    preparedFormat_.publish({newSampleRate, std::int32_t(maximumBlockSize), true});
    // Queued files are resampled as they play, at the rate from here on.
    receivePlayer_.prepare(newSampleRate);

    // Hosts do send blocks longer than they declared: size the frame scratch
    // for the largest frame the bridge sends, so the audio thread never grows it.
    stemStreamer_.prepare();
    takeWatch_.prepare();

    if (firstPrepareMs_.load() == 0) {
        const auto now = std::int32_t(juce::Time::getMillisecondCounter());
        firstPrepareMs_.store(now == 0 ? 1 : now);
    }

    const char* outcome = socket_.resizeStemLane(newSampleRate);
    raveltoLogf<160>("STEM-LANE %s %.0f Hz: %.1f MB (%d s of stereo)", outcome, newSampleRate,
                     double(socket_.stemLaneCapacity()) / 1'000'000.0, 24);

    const auto rounded = std::int64_t(std::llround(newSampleRate));
    if (lastRoundedSampleRate_ > 0 && lastRoundedSampleRate_ != rounded)
        crumbs_.record(ravelto::diagnostics::CrumbKind::SampleRate, ravelto::diagnostics::CrumbThread::Host, rounded,
                       lastRoundedSampleRate_);
    lastRoundedSampleRate_ = rounded;
    crumbs_.record(ravelto::diagnostics::CrumbKind::Prepare, ravelto::diagnostics::CrumbThread::Host, rounded,
                   maximumBlockSize);
}

void RaveltoProcessor::getStateInformation(juce::MemoryBlock& destData) {
    const auto bytes = ravelto::state::saveInstanceState(savedStateHost_);
    destData.replaceAll(bytes.data(), bytes.size());
}

void RaveltoProcessor::setStateInformation(const void* data, int sizeInBytes) {
    const std::size_t size = data != nullptr && sizeInBytes > 0 ? std::size_t(sizeInBytes) : 0;
    (void)ravelto::state::restoreInstanceState(savedStateHost_,
                                               std::span(static_cast<const std::uint8_t*>(data), size));
}

juce::AudioProcessorEditor* RaveltoProcessor::createEditor() {
    return new editor::RaveltoEditor(*this, std::make_unique<editor::ProcessorEditorModel>(*this));
}

}  // namespace ravelto::processor

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new ravelto::processor::RaveltoProcessor(); }
