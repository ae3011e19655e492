#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/BridgeJson.h"
#include "bridge/ControlHandler.h"
#include "bridge/ControlMessages.h"
#include "bridge/SocketClient.h"
#include "bridge/session/BridgeSession.h"
#include "bridge/session/SocketBridgeLink.h"
#include "diagnostics/Breadcrumbs.h"
#include "diagnostics/CrumbsPass.h"
#include "model/Role.h"
#include "model/TakeCase.h"
#include "processor/AudioFileDecoder.h"
#include "processor/GlobalPluginState.h"
#include "processor/LifetimeGate.h"
#include "processor/ReceiveLoader.h"
#include "processor/ReceivePlayer.h"
#include "processor/StemCapture.h"
#include "processor/StemStreamer.h"
#include "processor/identity/InstanceIdentity.h"
#include "realtime/SeqlockCell.h"
#include "state/InstanceState.h"
#include "takes/TakeCaseTracker.h"
#include "takes/watch/TakeWatch.h"

// Tests reach inside through this, and nothing else does.
struct RaveltoProcessorTestAccess;

namespace ravelto::editor {
class ProcessorEditorModel;
}

namespace ravelto::processor {

class AnnouncementPollTimer;

// What the host prepared an instance for, as one snapshot: the host's thread
// publishes it in prepareToPlay while the tick, the file loader and the
// audio thread read it.
struct PreparedFormat {
    double sampleRate = 48000.0;
    std::int32_t blockSize = 512;
    bool prepared = false;
};

// One instance per DAW track that carries the plug-in. The host's message
// thread constructs and destroys it and runs the 33 ms tick; the audio thread
// runs processBlock; the bridge writer thread only reaches it through
// callbacks that carry `messageGate`.
class RaveltoProcessor : public juce::AudioProcessor, public juce::AsyncUpdater, public juce::Timer {
public:
    static constexpr int kTickMs = 33;
    static constexpr int kRemoteOutputs = 8;
    // How long teardown lets a take's last stop leave before closing the bridge.
    static constexpr int kTeardownFlushMs = 500;

    RaveltoProcessor();
    ~RaveltoProcessor() override;

    // Double precision stays the framework's default; keep its overloads visible.
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    const juce::String getName() const override { return "Ravelto"; }
    void prepareToPlay(double sampleRate, int maximumBlockSize) override;
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed(juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorParameter* getBypassParameter() const override { return bypass_; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    void updateTrackProperties(const TrackProperties& properties) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;
    void handleAsyncUpdate() override {}
    void timerCallback() override;

    ravelto::model::Role effectiveRole() const;
    std::string resolvedStemName() const;
    // Tells the cloud side the track's name while the cloud link is open.
    void sendTrackName();

    // The bridge session with the companion (message thread).
    // Messages keep the order their keys were added in ("t" first).
    void sendBridgeJson(const ravelto::bridgejson::Message& message);
    void sendPluginJson(const std::string& type, const ravelto::bridgejson::Message& payload);
    void sendHello();
    void setSessionCode(const std::string& code);
    // What every instance of the process shares once one of them sets a
    // code; each instance applies it to itself (message thread, under the
    // registry mutex).
    struct SharedSession {
        std::string code;
        std::string folder;
        std::string host;
        std::int32_t port = 9876;
    };
    void joinSharedSession(const SharedSession& shared);
    // Splits "code[@host[:port]]"; stores host and port, returns the code.
    std::string parseSessionInput(const std::string& text);
    ravelto::model::TakeCase currentTakeCase();
    bool isCloudLinkOpen() const { return session_.cloudLinkOpen(); }
    std::string getSessionFolder() const { return identity_.sessionFolder(); }
    int getDialOkCount() const { return session_.dialOkCount(); }
    // One control message from the companion (message thread, posted by the
    // receive callback with the lifetime token).
    void handleBridgeControl(const nlohmann::json& message);

    // Receive playback (message thread). An RCV announcement of a file in
    // the session's "remote" folder (posted by the receive callback with the
    // lifetime token); loading, replacing and queueing at the file's own
    // broadcast-wave position; each returns whether the file was queued.
    void handleReceiveFrame(const std::string& fileName, std::uint8_t slot, std::int64_t startSamples);
    // `path` is the session's remote folder and the announced name: the name
    // is opened relative to that folder, without following a link.
    void loadAnnouncedFile(const std::string& path, std::int64_t startSamples);
    // Absolute paths only (a relative one is refused): "route" and the test seam.
    bool loadReceiveFile(const std::string& path, std::int64_t startSample);
    bool replaceReceiveFile(const std::string& path, std::int64_t startSample);
    bool queueFileFromServer(const std::string& path);
    // Subscribes to a source ("sub"), or unsubscribes with an empty id ("unsub").
    void setSubscription(const std::string& sourceUid);
    const std::string& getSubscribedSource() const { return subscribedSourceUid_; }
    const ravelto::bridge::SourceDirectory& getSourceDirectory() const { return control_.sources(); }
    std::uint64_t getLiveFramesReceived() const { return receivePlayer_.liveFramesReceived(); }
    // Classifies the host track name and claims or releases the receive slot.
    void masterBusCheck(const juce::String& hostTrackName);

    // Read-only views for the editor, the tests and the tick.
    std::string getTrackName() const { return identity_.trackName(); }
    std::string getSessionCode() const { return identity_.sessionCode(); }
    const std::string& getInstanceUid() const { return identity_.uid(); }
    const std::string& getCrumbRingId() const { return crumbRingId_; }
    std::int32_t getReceiveSlot() const { return receiveSlot_; }
    bool isOnMasterBus() const { return onMasterBus_.load(); }
    // What the host last prepared the instance for (defaults before the
    // first prepare), read whole from any thread.
    PreparedFormat preparedFormat() const noexcept;
    bool isPrepared() const { return preparedFormat().prepared; }
    double getPreparedSampleRate() const { return preparedFormat().sampleRate; }
    int getPreparedBlockSize() const { return preparedFormat().blockSize; }
    std::uint32_t getStemSequenceStart() const { return stemStreamer_.sequenceStart(); }
    std::uint64_t getAudioCallbackCount() const { return audioCallbackCount_.load(); }
    std::uint64_t getBypassedCallbackCount() const { return bypassedCallbackCount_.load(); }
    float getInputLevel() const { return inputLevel_.load(); }
    std::string getStemId() const { return std::string(identity_.stemId()); }
    std::uint64_t getStemIdSkippedBlocks() const { return stemStreamer_.heldBackBlocks(); }
    const ravelto::processor::StreamJumpCounters& getStreamJumps() const { return stemStreamer_.jumps(); }
    std::uint64_t getReceiveMixSkipped() const { return receivePlayer_.mixSkipped(); }
    std::shared_ptr<std::atomic<bool>> getAliveToken() const { return aliveToken_; }
    ravelto::bridge::SocketClient& getSocketClient() { return socket_; }
    const ravelto::diagnostics::BreadcrumbRing<512>& getBreadcrumbs() const { return crumbs_; }

private:
    static BusesProperties makeBuses();
    static std::uint32_t drawSequenceStart();
    static std::string freshUuidHex();
    // Mints the stem id once: from the host's track name, or by the tick's
    // fallback in hosts that never name the track.
    void mintStemId(ravelto::identity::InstanceIdentity::StemIdOrigin origin);

    // Who this instance is: uid, track and stem names, stem id, session.
    ravelto::identity::InstanceIdentity identity_{freshUuidHex()};
    std::string subscribedSourceUid_;

    // Role and registry.
    std::atomic<bool> onMasterBus_{false};
    std::int32_t receiveSlot_ = -1;
    std::atomic<ravelto::model::Role> roleUser_{ravelto::model::Role::Send};
    std::atomic<std::int32_t> roleSource_{0};
    std::atomic<bool> masterRecord_{false};
    bool roleRestored_ = false;
    bool hiddenReceiveRestored_ = false;
    bool stateRestored_ = false;

    // Prepare state. The format is written only by prepareToPlay (one host
    // thread at a time) and read from any thread without waiting.
    ravelto::realtime::SeqlockCell<PreparedFormat> preparedFormat_;
    std::atomic<std::int32_t> firstPrepareMs_{0};
    std::int64_t lastRoundedSampleRate_ = 0;  // prepareToPlay only

    // Turns false in teardown; the editor, which may outlive the instance,
    // holds a copy.
    std::shared_ptr<std::atomic<bool>> aliveToken_ = std::make_shared<std::atomic<bool>>(true);
    // Held for the whole of a tick. Some hosts (LV2 through JUCE's wrapper)
    // destroy an instance on their own thread while the plug-in's message
    // thread may be inside the tick: the destructor stops the timer, then
    // takes this to wait for a tick already running.
    std::mutex tickRunning_;
    // The same for work on the message thread that is not this instance's
    // tick (the announcement polls, the companion's messages posted by the
    // bridge writer): it uses the instance only inside this gate, which
    // teardown closes.
    std::shared_ptr<ravelto::processor::LifetimeGate> messageGate_ =
        std::make_shared<ravelto::processor::LifetimeGate>();

    juce::AudioParameterBool* bypass_ = nullptr;

    // Audio path (audio thread unless noted).
    void recordBlockSizeCrumbs(int length, std::int64_t nowNs) noexcept;
    void captureStem(const juce::AudioBuffer<float>& buffer, const ravelto::witnesses::PlayheadInfo& position) noexcept;
    void measureInputLevel(const juce::AudioBuffer<float>& buffer) noexcept;
    void playReceive(juce::AudioBuffer<float>& buffer, const ravelto::witnesses::PlayheadInfo& position) noexcept;

    std::atomic<std::uint64_t> audioCallbackCount_{0};
    std::atomic<std::uint64_t> bypassedCallbackCount_{0};
    std::int32_t lastBlockLength_ = 0;
    std::uint64_t blockSizeChanges_ = 0;
    std::int64_t lastBlockSizeCrumbNs_ = 0;
    std::int64_t lastOverDeclaredCrumbNs_ = 0;
    ravelto::processor::StemStreamer stemStreamer_{drawSequenceStart()};
    std::atomic<float> inputLevel_{0.0f};
    std::atomic<std::int32_t> lastBlockSamples_{0};
    // Shared with the receive callback, which may outlive the instance.
    std::shared_ptr<ravelto::bridge::BridgeReceiveCounters> receiveCounters_ =
        std::make_shared<ravelto::bridge::BridgeReceiveCounters>();
    ravelto::processor::ReceivePlayer receivePlayer_{receiveCounters_};

    // Receive playback and control messages (message thread;
    // ReceiveControl.cpp): the decoder and loader of collaborators' files,
    // and the control handler with the processor as its instance.
    void tickReceiveTestimony();
    // The timer that looks for every announced file not there yet; it owns
    // itself and is empty while none waits. Message thread, inside the gate.
    std::weak_ptr<AnnouncementPollTimer> pollTimer_;
    std::size_t waitingAnnouncements() const;
    class ControlHostImpl final : public ravelto::bridge::ControlHost {
    public:
        explicit ControlHostImpl(RaveltoProcessor& owner) : p_(owner) {}
        bool isReceive() override;
        std::string instanceUid() override;
        void recordCrumb(ravelto::diagnostics::CrumbKind kind, std::int64_t a, std::int64_t b) override;
        bool exchangeAppLinked(bool linked) override;
        bool exchangeIdentityBound(bool bound) override;
        std::int32_t exchangeLiveScriptState(std::int32_t state) override;
        bool claimTakeTruthSaid() override;
        const char* takeCaseName() override;
        void setCrumbsCapable() override;
        bool replayEnabled() override;
        void setReplayEnabled(bool enabled) override;
        void loadReceiveFile(const std::string& path, std::int64_t start) override;
        void replaceReceiveFile(const std::string& path, std::int64_t start) override;
        std::string subscribedSource() override;
        void setSubscription(const std::string& source) override;
        void sendBridgeJson(const ravelto::bridgejson::Message& message) override;
        void sendCrumbs(std::int64_t id) override;

    private:
        RaveltoProcessor& p_;
    };
    ControlHostImpl controlHost_{*this};
    ravelto::bridge::ControlHandler control_{controlHost_};
    ravelto::processor::AudioFileDecoder audioDecoder_;
    ravelto::processor::ReceiveLoader receiveLoader_{audioDecoder_, receivePlayer_.files()};

    // How the take edges reach the companion (InstanceTakes.cpp). Only
    // called from the tick, once every member is built.
    class TakeHost final : public ravelto::takes::TakeLink {
    public:
        explicit TakeHost(RaveltoProcessor& owner) : p_(owner) {}
        void sendBridgeJson(const ravelto::takes::EdgeJson& message) override;
        void sendPluginJson(const std::string& type, const ravelto::takes::EdgeJson& payload) override;
        bool bridgeConnected() override;
        bool cloudLinkOpen() override;
        std::string sessionCode() override;
        std::int64_t wallClockMs() override;
        int randomDigit36() override;
        ravelto::takes::EdgeFacts edgeFacts() override;
        void sendTrackName() override;

    private:
        RaveltoProcessor& p_;
    };
    TakeHost takeHost_{*this};

    // What the playhead and the input did, and the takes this instance
    // detects and speaks for (audio thread observes, the tick runs the take
    // steps).
    ravelto::TakeWatch takeWatch_{this, getGlobalPluginState(), ravelto::TakeWatch::Services{&takeHost_}};
    ravelto::TakeWatch::TickFacts takeTickFacts();

    std::string crumbRingId_;

    ravelto::bridge::SocketClient::ReceiveCallback makeBridgeReceiveCallback();

    // Names and creates the code's session folder; false (folder cleared,
    // reason logged) when the code names none or it cannot be created.
    [[nodiscard]] bool deriveSessionFolder(const std::string& code);
    bool streamsStemFlag() const;
    ravelto::takes::TakeCaseTracker takeCaseTracker_;
    struct HostFactsText {
        std::string description;
        std::string path;
        std::string wrapper;
    };
    const HostFactsText& hostFacts();
    std::optional<HostFactsText> hostFactsCache_;

    // Tick state.
    void tickFrameRateReport();
    void tickStudioOneCheck();
    void tickStemIdFallback();
    std::optional<bool> hostIsStudioOne_;  // not known until the first tick
    bool stemIdWaitLogged_ = false;
    ravelto::diagnostics::CrumbsPass crumbsPass_;

    // The instance as its bridge session sees it (InstanceSession.cpp).
    class SessionHost final : public ravelto::bridge::BridgeSessionHost {
    public:
        explicit SessionHost(RaveltoProcessor& owner) : p_(owner) {}
        HelloFacts helloFacts() override;
        ravelto::model::Role effectiveRole() override;
        ravelto::model::TakeCase currentTakeCase() override;
        bool stateRestored() override;
        AudioActivity audioActivity() override;
        Format format() override;
        std::string instanceUid() override;
        std::string sessionCode() override;
        void applySessionCode(const std::string& code) override;
        CompanionCode readCompanionSessionCode() override;
        bool recordingAnywhere() override;
        bool ownTakeOpen() override;
        bool takeTruthSaid() override;
        std::uint32_t lastStemSequence() override;
        void bridgeDialled() override;

    private:
        RaveltoProcessor& p_;
    };

    // The bridge session: dial, hello, heartbeat, session code, cloud link.
    // It only stores its references to the ring and the socket declared below.
    SessionHost sessionHost_{*this};
    ravelto::bridge::SocketBridgeLink bridgeLink_{socket_};
    ravelto::bridge::BridgeSession session_{bridgeLink_, sessionHost_, crumbs_};

    // Declared last among the members the writer thread can reach, so it is
    // destroyed first; teardown stops it explicitly before anything else.
    ravelto::diagnostics::BreadcrumbRing<512> crumbs_;
    ravelto::bridge::SocketClient socket_;

    // The instance as its saved state sees it (SavedStateHost.cpp).
    class SavedStateHost final : public ravelto::state::StateHost {
    public:
        explicit SavedStateHost(RaveltoProcessor& owner) : p_(owner) {}
        ravelto::state::SavedState currentState() override;
        ravelto::state::RestoreTarget restoreTarget() override;
        void applyRestore(const ravelto::state::RestorePlan& plan) override;
        void log(const std::string& line) override;

    private:
        RaveltoProcessor& p_;
    };
    SavedStateHost savedStateHost_{*this};

    friend struct ::RaveltoProcessorTestAccess;
    friend struct RaveltoTestSeam;
    // The editor's view reads the single-word fields directly.
    friend class editor::ProcessorEditorModel;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RaveltoProcessor)
};

}  // namespace ravelto::processor
