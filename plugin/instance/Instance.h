#pragma once

// One instance of the plug-in, without the framework: who it is, what it
// streams and plays, the takes it watches, its session with the companion
// and its breadcrumbs. The JUCE glue (RaveltoProcessor) creates one per
// track, hands it the host's blocks and ticks it; everything else it needs
// comes through its two ports (Ports.h).
//
// Threads: the host's message thread constructs, ticks and destroys it
// (some hosts destroy on a thread of their own: see the lifetime gate); the
// audio thread calls processBlock; the bridge's reactor thread reaches it
// only through the receive callback, which posts to the message thread
// inside the gate.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/AudioFileDecoder.h"
#include "audio/ReceiveLoader.h"
#include "audio/ReceivePlayer.h"
#include "audio/StemStreamer.h"
#include "bridge/BridgeJson.h"
#include "bridge/ControlHandler.h"
#include "bridge/SocketClient.h"
#include "bridge/session/BridgeSession.h"
#include "bridge/session/SocketBridgeLink.h"
#include "diagnostics/Breadcrumbs.h"
#include "diagnostics/CrumbsPass.h"
#include "identity/InstanceIdentity.h"
#include "instance/LifetimeGate.h"
#include "instance/Ports.h"
#include "instance/Settings.h"
#include "model/Role.h"
#include "model/TakeCase.h"
#include "realtime/SeqlockCell.h"
#include "registry/InstanceRegistry.h"
#include "state/InstanceState.h"
#include "takes/SharedTakeState.h"
#include "takes/TakeCaseTracker.h"
#include "takes/watch/TakeWatch.h"
#include "takes/witnesses/PlayheadInfo.h"

namespace ravelto::instance {

// What the host prepared an instance for, as one snapshot: the host's thread
// publishes it in prepare while the tick, the file loader and the audio
// thread read it.
struct PreparedFormat {
    double sampleRate = 48000.0;
    std::int32_t blockSize = 512;
    bool prepared = false;
};

// One block of the host's audio, as the glue hands it in. The main bus's
// channels come first; output channels past the input's are the remote
// buses.
struct AudioBlock {
    float* const* channels = nullptr;
    int numChannels = 0;
    int length = 0;
    // The host says the buffer holds only silence.
    bool cleared = false;
    // Channels of the main input bus (0 when the host gave it none).
    int mainInputChannels = 0;
};

class Instance final : public registry::Member {
public:
    // How long teardown lets a take's last stop leave before closing the bridge.
    static constexpr int kTeardownFlushMs = 500;

    // `outbox` replaces the bridge session as the way out (tests); null:
    // the instance's own session.
    explicit Instance(HostPort& host, Outbox* outbox = nullptr);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // --- The host's calls, forwarded by the glue.
    void prepare(double sampleRate, int maximumBlockSize);
    // Audio thread. `playhead` is asked again where a step needs a fresh reading.
    void processBlock(const AudioBlock& block, witnesses::PlayheadSource playhead,
                      const witnesses::PlayheadInfo& position, std::int64_t nowNs) noexcept;
    void countBypassedBlock() noexcept { bypassedCallbackCount_.fetch_add(1, std::memory_order_relaxed); }
    // The host's name for the track (never empty).
    void hostNamedTrack(const std::string& name);
    std::vector<std::uint8_t> saveState();
    void restoreState(std::span<const std::uint8_t> bytes);
    // The 33 ms main loop (message thread), inside the lifetime gate.
    void tick();
    double tailLengthSeconds() const;

    // --- Who it is and what it does.
    model::Role effectiveRole() const;
    // The role a user (or a restore) chose; Receive also tells the player at once.
    void chooseRole(model::Role role);
    void setMasterRecord(bool on);
    bool masterRecord() const { return settings_.audio().masterRecord; }
    // Everything chosen for the instance, as one value (message thread).
    SettingsValue settings() const;
    void setMonitorLevel(float level) { receivePlayer_.setMonitorLevel(level); }
    std::string resolvedStemName() const;
    const identity::InstanceIdentity& identity() const { return identity_; }
    void setChosenStemName(const std::string& name);
    std::string getTrackName() const { return identity_.trackName(); }
    std::string getSessionCode() const { return identity_.sessionCode(); }
    std::string getSessionFolder() const { return identity_.sessionFolder(); }
    const std::string& getInstanceUid() const { return identity_.uid(); }
    std::string getStemId() const { return std::string(identity_.stemId()); }
    const std::string& getCrumbRingId() const { return crumbRingId_; }
    std::int32_t getReceiveSlot() const { return receiveSlot_; }
    // Claims the receive slot a saved state names (a fresh one when another
    // instance holds it; below 1, none).
    void claimSavedReceiveSlot(std::int32_t savedSlot);
    bool isOnMasterBus() const { return onMasterBus_.load(); }
    // Classifies the host track name and claims or releases the receive slot.
    void masterBusCheck(const std::string& hostTrackName);
    model::TakeCase currentTakeCase();

    // --- The session with the companion (message thread).
    void sendBridgeJson(const bridgejson::Message& message);
    void sendPluginJson(const std::string& type, const bridgejson::Message& payload);
    void sendHello() { session_.sendCloudHello(); }
    void sendTrackName() { session_.sendTrackName(); }
    void setSessionCode(const std::string& code);
    using SharedSession = registry::SharedSession;
    void joinSharedSession(const SharedSession& shared) override;
    // Splits "code[@host[:port]]"; stores host and port, returns the code.
    std::string parseSessionInput(const std::string& text) { return session_.parseSessionInput(text); }
    // What the editor's connect field does: the code and the server, and the
    // cloud link re-opened for them.
    std::string connectWithInput(const std::string& text);
    bool isCloudLinkOpen() const { return session_.cloudLinkOpen(); }
    int getDialOkCount() const { return session_.dialOkCount(); }
    bridge::BridgeSession& session() { return session_; }
    const bridge::BridgeSession& session() const { return session_; }
    bridge::SocketClient& getSocketClient() { return socket_; }
    // One control message from the companion.
    void handleBridgeControl(const nlohmann::json& message);
    // The companion's bytes as the reactor thread hands them over.
    bridge::SocketClient::ReceiveCallback makeBridgeReceiveCallback();

    // --- Receive playback (message thread). An RCV announcement of a file
    // in the session's "remote" folder; loading, replacing and queueing at
    // the file's own broadcast-wave position; each returns whether the
    // file was queued.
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
    const std::string& getSubscribedSource() const { return settings_.subscribedSource(); }
    const bridge::SourceDirectory& getSourceDirectory() const { return control_.sources(); }
    // Announcements still waiting for their files.
    std::size_t waitingAnnouncements() const;
    // What the running look for announced files holds of the instance: it
    // expires once the look has stopped and the instance is gone.
    std::weak_ptr<const void> announcementLook() const { return polls_; }
    // The tick's testimony step: what playback did, told to the companion.
    void tickReceiveTestimony();
    audio::ReceivePlayer& receivePlayer() { return receivePlayer_; }
    // The Receive step of the audio path (audio thread).
    void playReceive(const AudioBlock& block, const witnesses::PlayheadInfo& position) noexcept;

    // --- Read-only views for the editor, the tests and the tick.
    PreparedFormat preparedFormat() const noexcept;
    bool isPrepared() const { return preparedFormat().prepared; }
    double getPreparedSampleRate() const { return preparedFormat().sampleRate; }
    int getPreparedBlockSize() const { return preparedFormat().blockSize; }
    std::uint32_t getStemSequenceStart() const { return stemStreamer_.sequenceStart(); }
    std::uint64_t getAudioCallbackCount() const { return audioCallbackCount_.load(); }
    std::uint64_t getBypassedCallbackCount() const { return bypassedCallbackCount_.load(); }
    float getInputLevel() const { return inputLevel_.load(); }
    bool bypassed() const { return host_.bypassed(); }
    std::uint64_t getStemIdSkippedBlocks() const { return stemStreamer_.heldBackBlocks(); }
    const audio::StreamJumpCounters& getStreamJumps() const { return stemStreamer_.jumps(); }
    std::uint64_t getReceiveMixSkipped() const { return receivePlayer_.mixSkipped(); }
    std::uint64_t getLiveFramesReceived() const { return receivePlayer_.liveFramesReceived(); }
    std::int32_t queuedFiles();
    const std::string& currentTakeId() const { return takeWatch_.currentTakeId(); }
    diagnostics::BreadcrumbRing<512>& crumbs() { return crumbs_; }
    const diagnostics::BreadcrumbRing<512>& crumbs() const { return crumbs_; }
    // Shared with whatever may outlive the instance (the editor, posted work).
    const std::shared_ptr<LifetimeGate>& lifetime() const { return gate_; }

private:
    static std::uint32_t drawSequenceStart(HostPort& host);
    // Mints the stem id once: from the host's track name, or by the tick's
    // fallback in hosts that never name the track.
    void mintStemId(identity::InstanceIdentity::StemIdOrigin origin);
    void recordBlockSizeCrumbs(int length, std::int64_t nowNs) noexcept;
    void captureStem(const AudioBlock& block, const witnesses::PlayheadInfo& position) noexcept;
    void measureInputLevel(const AudioBlock& block) noexcept;
    // Names and creates the code's session folder; false (folder cleared,
    // reason logged) when the code names none or it cannot be created.
    [[nodiscard]] bool deriveSessionFolder(const std::string& code);
    bool streamsStemFlag() const;
    const HostFacts& hostFacts();
    TakeWatch::TickFacts takeTickFacts();
    void tickSteps();
    void tickFrameRateReport();
    void tickStudioOneCheck();
    void tickStemIdFallback();

    HostPort& host_;
    // Closed first in teardown: the tick, posted work, the announcement
    // polls and the editor all use the instance only inside it.
    std::shared_ptr<LifetimeGate> gate_ = std::make_shared<LifetimeGate>();

    // Who this instance is: uid, track and stem names, stem id, session.
    identity::InstanceIdentity identity_{host_.freshUuidHex()};
    // What was chosen for it. Declared early, as the audio thread and the
    // session read the role from it; it only tells the session (declared
    // below) of a change, and nothing changes it during construction.
    Settings settings_{[this] { session_.markHelloDirty(); }};

    // Role and registry.
    registry::InstanceKey registryKey_;
    std::atomic<bool> onMasterBus_{false};
    std::int32_t receiveSlot_ = -1;
    bool roleRestored_ = false;
    bool hiddenReceiveRestored_ = false;
    bool stateRestored_ = false;

    // Prepare state. The format is written only by prepare (one host thread
    // at a time) and read from any thread without waiting.
    realtime::SeqlockCell<PreparedFormat> preparedFormat_;
    std::atomic<std::int32_t> firstPrepareMs_{0};
    std::int64_t lastRoundedSampleRate_ = 0;  // prepare only

    // Audio path (audio thread unless noted).
    std::atomic<std::uint64_t> audioCallbackCount_{0};
    std::atomic<std::uint64_t> bypassedCallbackCount_{0};
    std::int32_t lastBlockLength_ = 0;
    std::uint64_t blockSizeChanges_ = 0;
    std::int64_t lastBlockSizeCrumbNs_ = 0;
    std::int64_t lastOverDeclaredCrumbNs_ = 0;
    audio::StemStreamer stemStreamer_{drawSequenceStart(host_)};
    std::atomic<float> inputLevel_{0.0f};
    std::atomic<std::int32_t> lastBlockSamples_{0};
    // Shared with the receive callback, which may outlive the instance.
    std::shared_ptr<bridge::BridgeReceiveCounters> receiveCounters_ = std::make_shared<bridge::BridgeReceiveCounters>();
    audio::ReceivePlayer receivePlayer_{receiveCounters_};

    // Announcements waiting for their files; one repeating look serves them
    // all while any waits (ReceiveControl.cpp).
    struct AnnouncementPolls;
    std::shared_ptr<AnnouncementPolls> polls_;

    // The instance as the control handler's host.
    class ControlHostImpl final : public bridge::ControlHost {
    public:
        explicit ControlHostImpl(Instance& owner) : p_(owner) {}
        bool isReceive() override;
        std::string instanceUid() override;
        void recordCrumb(diagnostics::CrumbKind kind, std::int64_t a, std::int64_t b) override;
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
        void sendBridgeJson(const bridgejson::Message& message) override;
        void sendCrumbs(std::int64_t id) override;

    private:
        Instance& p_;
    };
    ControlHostImpl controlHost_{*this};
    bridge::ControlHandler control_{controlHost_};
    audio::AudioFileDecoder audioDecoder_;
    audio::ReceiveLoader receiveLoader_{audioDecoder_, receivePlayer_.files()};

    // How the take edges reach the companion (InstanceTakes.cpp). Only
    // called from the tick, once every member is built.
    class TakeHost final : public takes::TakeLink {
    public:
        explicit TakeHost(Instance& owner) : p_(owner) {}
        void sendBridgeJson(const takes::EdgeJson& message) override;
        void sendPluginJson(const std::string& type, const takes::EdgeJson& payload) override;
        bool bridgeConnected() override;
        bool cloudLinkOpen() override;
        std::string sessionCode() override;
        std::int64_t wallClockMs() override;
        int randomDigit36() override;
        takes::EdgeFacts edgeFacts() override;
        void sendTrackName() override;

    private:
        Instance& p_;
    };
    TakeHost takeHost_{*this};

    // What the playhead and the input did, and the takes this instance
    // detects and speaks for (audio thread observes, the tick runs the take
    // steps).
    TakeWatch takeWatch_{this, takes::sharedTakeState(), TakeWatch::Services{&takeHost_}};

    std::string crumbRingId_;
    takes::TakeCaseTracker takeCaseTracker_;

    // Tick state.
    std::optional<bool> hostIsStudioOne_;  // not known until the first tick
    bool stemIdWaitLogged_ = false;
    diagnostics::CrumbsPass crumbsPass_;

    // The instance as its bridge session sees it (InstanceSession.cpp).
    class SessionHost final : public bridge::BridgeSessionHost {
    public:
        explicit SessionHost(Instance& owner) : p_(owner) {}
        HelloFacts helloFacts() override;
        model::Role effectiveRole() override;
        model::TakeCase currentTakeCase() override;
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
        Instance& p_;
    };

    // The way out to the companion when no test replaced it.
    class SessionOutbox final : public Outbox {
    public:
        explicit SessionOutbox(Instance& owner) : p_(owner) {}
        void sendBridgeJson(const bridgejson::Message& message) override;
        void sendPluginJson(const std::string& type, const bridgejson::Message& payload) override;
        bool connected() override;
        bool cloudLinkOpen() override;

    private:
        Instance& p_;
    };

    // The bridge session: dial, hello, heartbeat, session code, cloud link.
    // It only stores its references to the ring and the socket declared below.
    SessionHost sessionHost_{*this};
    bridge::SocketBridgeLink bridgeLink_{socket_};
    bridge::BridgeSession session_{bridgeLink_, sessionHost_, crumbs_};
    SessionOutbox sessionOutbox_{*this};
    Outbox& outbox_;

    // Declared last among the members the reactor thread can reach, so it is
    // destroyed first; teardown stops it explicitly before anything else.
    diagnostics::BreadcrumbRing<512> crumbs_;
    bridge::SocketClient socket_;

    // The instance as its saved state sees it (SavedStateHost.cpp).
    class SavedStateHost final : public state::StateHost {
    public:
        explicit SavedStateHost(Instance& owner) : p_(owner) {}
        state::SavedState currentState() override;
        state::RestoreTarget restoreTarget() override;
        void applyRestore(const state::RestorePlan& plan) override;
        void log(const std::string& line) override;

    private:
        Instance& p_;
    };
    SavedStateHost savedStateHost_{*this};
};

}  // namespace ravelto::instance
