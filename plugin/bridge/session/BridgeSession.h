#pragma once

// Keeping one plug-in instance in touch with the companion, on the message
// thread: dial and redial with back-off, the hello and the heartbeat, the
// session code kept in step with the companion's file, and the cloud link
// relayed over the bridge. The tick calls maintain() once every 33 ms.
//
// It reaches the connection only through BridgeLink and its instance only
// through BridgeSessionHost, so it is tested against fakes of both.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "bridge/BridgeJson.h"
#include "bridge/ReplayReport.h"
#include "bridge/session/BridgeRedialPolicy.h"
#include "bridge/session/BypassEvaluation.h"
#include "bridge/session/CloudRelay.h"
#include "bridge/session/SessionFileSync.h"
#include "diagnostics/Breadcrumbs.h"
#include "model/Role.h"
#include "model/TakeCase.h"

namespace ravelto::bridge {

// The connection to the companion (the socket client in the plug-in).
class BridgeLink {
public:
    struct Drops {
        std::uint64_t full = 0, disc = 0, stale = 0, stem = 0, overlap = 0;
    };

    virtual ~BridgeLink() = default;
    virtual bool isConnected() const = 0;
    // Dials host:port; false with lastDialErrno() and dialRefused() telling why.
    virtual bool connect(const std::string& host, int port) = 0;
    virtual int lastDialErrno() const = 0;
    virtual bool dialRefused() const = 0;  // the previous writer still runs (it says so itself)
    virtual int dropReason() const = 0;
    virtual const char* dropReasonName(int reason) const = 0;
    virtual bool sendControl(const void* frame, std::size_t length) = 0;
    virtual std::size_t queuedCount() const = 0;
    virtual std::uint64_t stemRecordCount() const = 0;
    virtual Drops drops() const = 0;
    virtual std::int32_t lastReplayPlan() const = 0;  // entries held, or -2 too old
    virtual std::uint64_t lastReplayBytes() const = 0;
    virtual const PublishedReplayReport& replayReports() const = 0;
};

// What the session needs to know about its instance and what it asks of it.
class BridgeSessionHost {
public:
    // The hello's facts about the instance, in the hello's terms.
    struct HelloFacts {
        bool roleRestored = false;
        bool receiveHidden = false;
        std::string trackName;
        std::string stemName;
        std::string format;
        std::string host;
        std::string hostKey;
        bool streamsStem = false;
        std::string subscribedSource;  // for "sub", sent with a Receive hello
    };
    struct AudioActivity {
        bool bypassParameterSet = false;
        std::uint64_t audioCallbacks = 0;
        std::uint64_t bypassedCallbacks = 0;
    };
    struct Format {
        double sampleRate = 48000.0;
        std::int32_t blockSize = 512;
        std::int32_t inputChannels = 2;
        std::int32_t receiveSlot = -1;
    };

    virtual ~BridgeSessionHost() = default;
    virtual HelloFacts helloFacts() = 0;
    virtual model::Role effectiveRole() = 0;
    virtual model::TakeCase currentTakeCase() = 0;
    virtual bool stateRestored() = 0;
    virtual AudioActivity audioActivity() = 0;
    virtual Format format() = 0;
    virtual std::string instanceUid() = 0;
    virtual std::string sessionCode() = 0;
    // Sets the code (its session folder, every other instance of the process).
    virtual void applySessionCode(const std::string& code) = 0;
    // The companion's session file. A file that cannot be read counts as
    // present and blank: the current code stays.
    struct CompanionCode {
        enum class State { Absent, Present, NotText } state = State::Absent;
        std::string code;  // trimmed; only when Present
    };
    virtual CompanionCode readCompanionSessionCode() = 0;
    virtual bool recordingAnywhere() = 0;
    virtual bool ownTakeOpen() = 0;  // this instance's asserted take is the current one
    virtual bool takeTruthSaid() = 0;
    virtual std::uint32_t lastStemSequence() = 0;
    // After each successful dial: breadcrumb reports wait for the companion
    // to announce them again.
    virtual void bridgeDialled() = 0;
};

class BridgeSession {
public:
    BridgeSession(BridgeLink& link, BridgeSessionHost& host, diagnostics::BreadcrumbRing<512>& crumbs);

    // The bridge maintenance step of the tick.
    void maintain();

    // Messages. sendBridgeJson drops the message while disconnected;
    // sendPluginJson relays a cloud message only while the cloud link is open.
    void sendBridgeJson(const bridgejson::Message& message);
    void sendPluginJson(const std::string& type, const bridgejson::Message& payload);
    void sendCloudHello();
    void sendTrackName();

    // The host changed something the hello carries (a rename, restored state).
    void markHelloDirty() { helloDirty_ = true; }
    bool isHelloDirty() const { return helloDirty_; }

    // Another instance set the process's session code.
    void sessionShared(const std::string& host, std::int32_t port);
    // Splits the session input "code[@host[:port]]"; keeps host and port,
    // returns the code.
    std::string parseSessionInput(const std::string& text);
    const std::string& serverHost() const { return host_; }
    // The host and port a saved state names.
    void restoreServer(const std::string& savedHost, std::int32_t savedPort) {
        host_ = savedHost;
        port_ = savedPort;
    }
    std::int32_t serverPort() const { return port_; }

    bool cloudLinkOpen() const { return linkOpen_; }
    // Times the cloud link opened so far (the take edges re-deliver on each).
    std::uint32_t cloudLinkOpenings() const { return linkOpenings_; }
    // Read by the audio thread.
    bool cloudLinkOpenForAudio() const { return linkOpenForAudio_.load(std::memory_order_relaxed); }
    std::int32_t dialOkCount() const { return dialsOk_; }
    bool appLinked() const { return appLinkedFlag_.load(); }
    void setAppLinked(bool linked) { appLinkedFlag_.store(linked); }
    bool identityBound() const { return identityBoundFlag_.load(); }
    // Returns the value it replaced (the companion's "cloud" app status).
    bool exchangeIdentityBound(bool bound) { return identityBoundFlag_.exchange(bound); }
    // What the companion last said of Live's script: -1 unknown, 0 down, 1 up.
    std::int32_t liveScriptState() const { return liveScript_.load(); }
    void setLiveScriptState(std::int32_t state) { liveScript_.store(state); }

    // Two of maintain()'s steps on their own, for tests that stage a
    // connection or a heartbeat without waiting for its tick.
    void dial();
    void sendHeartbeat();

private:
    void identityReHello();
    void followSessionFile();
    void logDrop(const BridgeRedialPolicy::TickResult& step);
    void refreshHello();
    void sendBridgeHello();
    void updateCloudLink(bool connected);
    void probeLogAndSessionFile();

    BridgeLink& link_;
    BridgeSessionHost& sessionHost_;
    diagnostics::BreadcrumbRing<512>& crumbs_;

    std::string host_ = "127.0.0.1";  // typed by the user: shown and saved, never dialled
    std::int32_t port_ = 9876;

    bool linkOpen_ = false;
    std::uint32_t linkOpenings_ = 0;
    bool relinkPending_ = false;
    std::int32_t linkDialCount_ = 0;
    std::atomic<bool> linkOpenForAudio_{false};
    std::int32_t dialsOk_ = 0;
    std::atomic<bool> appLinkedFlag_{false};
    std::atomic<bool> identityBoundFlag_{false};
    std::atomic<std::int32_t> liveScript_{-1};
    std::int32_t identityRetryTicks_ = 0;
    SessionFileSync sessionSync_;
    BridgeRedialPolicy redial_;
    std::uint64_t stemDropMark_ = 0;
    ReplayReportReader replayReports_;
    bool helloDirty_ = false;
    // Nothing until the first hello.
    std::optional<model::Role> lastHelloRole_;
    std::optional<model::TakeCase> lastHelloTakeCase_;
    std::int32_t helloWaitTicks_ = 0;
    std::int32_t heartbeatTicks_ = 0;
    std::uint64_t lastHeartbeatAudioCount_ = 0;
    BypassEvaluation bypassState_;
    CloudRelay cloudRelay_;
    bool logPathProbed_ = false;
};

}  // namespace ravelto::bridge
