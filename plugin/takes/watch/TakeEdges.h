#pragma once

// A take's messages to the companion, from one instance: the start, stop
// and heartbeat bodies (sendRecordingState), the anchor and its first-roll
// revision, the stop re-sent twice, and the re-delivery of the last edges
// when the cloud link opens again. Each edge goes out twice: as a bridge
// control message ("rec", "rec-anchor") and as a cloud-link message
// ("plugin-rec", "plugin-rec-anchor"); a message that cannot go out is
// dropped, which is why stops are re-sent and recent edges re-delivered.
//
// Thread: the message thread (the tick) only.

#include <cstdint>
#include <optional>
#include <string>

#include "takes/SharedTakeState.h"
#include "takes/watch/EdgeBodies.h"
#include "takes/watch/PunchClassifier.h"
#include "takes/watch/RecordingMeta.h"
#include "takes/watch/TakeLog.h"
#include "takes/watch/TakeOwnership.h"

namespace ravelto::takes {

// How the edges reach the companion and what the instance knows.
class TakeLink {
public:
    virtual ~TakeLink() = default;
    // Both drop the message when their channel is down.
    virtual void sendBridgeJson(const EdgeJson& message) = 0;
    virtual void sendPluginJson(const std::string& type, const EdgeJson& payload) = 0;
    virtual bool bridgeConnected() = 0;
    virtual bool cloudLinkOpen() = 0;
    virtual std::string sessionCode() = 0;
    virtual std::int64_t wallClockMs() = 0;
    virtual int randomDigit36() = 0;  // uniform in 0..35
    virtual EdgeFacts edgeFacts() = 0;
    // Tells the cloud side the track's name (the owner's start edge).
    virtual void sendTrackName() {}
};

// Completes an anchor's punch fields; `anchorPos` is the captured position
// at the first-roll capture, nothing at the start edge.
class AnchorPunch {
public:
    virtual ~AnchorPunch() = default;
    virtual PunchResult apply(RecordingMeta& meta, std::optional<std::int64_t> anchorPos) = 0;
};

class TakeEdges {
public:
    static constexpr int kHeartbeatTicks = 60;
    static constexpr int kStopResends = 2;
    static constexpr int kStopResendTicks = 30;
    static constexpr std::int64_t kRedeliverWindowMs = 120'001;

    TakeEdges(ravelto::takes::SharedTakeState& state, TakeLink& takeLink, TakeLog& takeLog)
        : shared_(state), link_(takeLink), log_(takeLog) {}

    // (true, true) the owner's start, (false, true) its stop, (true, false)
    // the recording heartbeat. `pureReceiver`: the effective role is Receive.
    void sendRecordingState(bool recording, bool edge, bool pureReceiver);

    // The owner's start edge, before its punch measurement: the anchor from
    // the transport capture, or pending until the first roll. Returns
    // whether a capture was there.
    bool beginAnchor();
    RecordingMeta& anchor() { return anchorMeta_; }
    const RecordingMeta& anchor() const { return anchorMeta_; }
    bool anchorPending() const { return pending_; }
    void clearAnchorPending() { pending_ = false; }

    // Tick step 6: completes a pending anchor once the audio path captured
    // the transport, and sends the revision.
    void tickFirstRollCapture(AnchorPunch& punch);
    // Tick step 10: the owner's heartbeat every 60 ticks while recording.
    void tickHeartbeat(bool isOwner, bool globalRecording, bool pureReceiver);
    // Right after the owner's stop edge was sent.
    void armStopResend();
    // Tick step 10, after the heartbeat.
    void tickStopResend(bool globalRecording);
    // Tick step 9, on the tick the cloud link opens.
    void redeliverOnLinkOpen(bool pureReceiver);

    // The take this instance speaks for, given up to another instance that
    // records on: from here this one no longer asserts it.
    TakeBaton handOff();
    // A take handed to this instance: it speaks for it from here, as if it
    // had started it (heartbeats, stop, re-sends, re-delivery).
    void adopt(const TakeBaton& baton);

    const std::string& currentTakeId() const { return current_; }
    const std::string& assertedTakeId() const { return asserted_; }
    const std::string& lastMintedTakeId() const { return lastMinted_; }
    bool ownTakeOpen() const { return !asserted_.empty() && asserted_ == current_; }
    int stopResendsLeft() const { return resendsLeft_; }
    // The last first-roll capture's punch result ("other": whose witness).
    const PunchResult& lastPunch() const { return punchResult_; }
    void notePunch(const PunchResult& result) { punchResult_ = result; }

private:
    // A new take, started or handed over: the last one's re-sends and stored
    // edges are over.
    void forgetLastTake();
    InputWitnessReport inputReport(bool include) const;
    bool reportDue() const;
    void resend(const EdgeJson& body, const char* bridgeType, const char* cloudType);

    ravelto::takes::SharedTakeState& shared_;
    TakeLink& link_;
    TakeLog& log_;

    std::string current_;
    std::string asserted_;
    std::string lastMinted_;
    bool receiveNoteLogged_ = false;
    RecordingMeta anchorMeta_;
    bool pending_ = false;
    std::int32_t anchorTransportSeq_ = 0;
    PunchResult punchResult_;

    std::optional<EdgeJson> lastStopEdge_;
    std::string lastStopTakeId_, lastStopSessionCode_;
    std::int64_t lastStopTimeMs_ = 0;
    std::optional<EdgeJson> lastAnchorEdge_;
    std::string lastAnchorTakeId_, lastAnchorSessionCode_;
    std::int64_t lastAnchorTimeMs_ = 0;

    std::string pendingStopResendTake_;
    int resendsLeft_ = 0;
    int resendTick_ = 0;
    int heartbeatTick_ = 0;
    std::uint64_t inputWitnessBaseline_ = 0;
    bool inputWitnessArmed_ = false;
};

}  // namespace ravelto::takes
