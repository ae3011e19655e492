#pragma once

// Decides, once per tick, whether the host is recording a take, and turns
// that into start and stop edges spoken by exactly one instance.
//
// Two sources: a host record button found in the host's own window tree
// (read through platform::HostUi; only where the host exposes one), and
// otherwise the host playhead's recording flag. The raw reading is corrected
// for a stale button (the "UI fossil": still recording long after the
// transport stopped) and for a button that says stopped while the playhead
// still records (the reverse hold), debounced over 3 ticks, and turned into
// edges. A process-wide flag and a compare-and-swap owner in SharedTakeState
// make one instance speak for the take.
//
// Thread: the message thread (the tick) only.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "model/Role.h"
#include "platform/host-ui/HostUi.h"
#include "takes/SharedTakeState.h"
#include "takes/watch/TakeLog.h"
#include "takes/watch/TakeOwnership.h"

namespace ravelto::takes {

// Process-wide values of the detector lines, shared by every instance and
// touched only on the message thread.
struct DetectorProcessState {
    std::int32_t timerDiagCount = 0;
    std::int64_t lastLoggedState = -1;  // the button state of the last transition line

    static DetectorProcessState& process();
};

// What the audio path published, read by the tick for this pass.
struct DetectorReading {
    bool playheadRecording = false;
    // The audio callbacks that produced the playhead reading are still
    // coming. A host that stops calling the plug-in (deactivated, bypassed)
    // leaves its last reading behind, which is then no evidence of anything.
    bool playheadFresh = true;
    std::int64_t sinceLastBlockNs = 0;  // time since the last audio callback, for the log
    bool playheadPlaying = false;
    std::int64_t playheadPosition = -1;
    std::uint64_t audioCallbackCount = 0;
    std::int64_t nowNs = 0;  // steady clock
};

// Facts of the instance the detector's lines print.
struct DetectorFacts {
    model::Role role = model::Role::Send;  // the effective role
    bool cloudLinkOpen = false;
    bool onMasterBus = false;
    std::int32_t lastBlockSamples = 0;
    std::int64_t receivePlayhead = -1;
    std::uint64_t liveFramesReceived = 0;
    std::uint64_t bridgeResyncCount = 0;
    std::int32_t receiveFileValue = 0;
    const char* takeCaseName = "unknown";
};

// What the detector asks of the take edges around its own steps. As the
// owner's side of a take it also ends it (endTake: the stop messages and the
// stop re-send armed), hands it on or takes it over (TakeOwnership).
class DetectorListener : public TakeOwnership::OwnerSide {
public:
    struct OwnerStart {
        bool captured = false;       // transportCaptured as read at the owner's start
        bool anchorPending = false;  // the anchor waits for the first roll
    };
    virtual ~DetectorListener() = default;
    // Every pass, before the poll: the recording heartbeat and the stop re-send.
    virtual void ownerTick(bool isOwner, bool globalRecording) = 0;
    // The owner's start edge: anchor, punch, track name, start messages.
    virtual OwnerStart ownerStart() = 0;
    // This instance speaks for a take that has not stopped (one handed to it).
    virtual bool holdsOpenTake() const = 0;
    // Every start edge, owner or not: the crumb and the pre-roll trace.
    virtual void started(bool isOwner, std::int64_t playheadPosition) = 0;
    // Every stop edge, first: the crumb.
    virtual void stopping(bool isOwner, std::int64_t playheadPosition) = 0;
    // Every stop edge, after the messages: the anchor no longer waits.
    virtual void stopped() = 0;
};

class RecordDetector {
public:
    static constexpr const char* kButtonClass = "CLgTransportButton";
    static constexpr const char* kButtonStateVariable = "transportButtonState";
    static constexpr std::int64_t kNoState = platform::HostUi::kNoVariable;
    static constexpr int kDebounceTicks = 3;
    static constexpr int kOverruleTicks = 300;

    enum class Edge { None, Start, Stop };

    // `instance` names this instance in the lines and is its identity as
    // record owner.
    RecordDetector(const void* instance, ravelto::takes::SharedTakeState& shared, platform::HostUi& ui, TakeLog& log,
                   DetectorProcessState& process = DetectorProcessState::process(),
                   TakeOwnership& ownership = TakeOwnership::process());
    ~RecordDetector();
    RecordDetector(const RecordDetector&) = delete;
    RecordDetector& operator=(const RecordDetector&) = delete;

    // Steps 12 to 17 of the tick.
    Edge tick(const DetectorReading& reading, const DetectorFacts& facts, DetectorListener& listener);

    // State, for the tick's other lines, the punch witness and the tests.
    bool recState() const { return recording_; }
    bool isRecordOwner() const { return owner_; }
    // Any thread: the last tick's raw reading after its corrections, and
    // whether a host record button made it (else the playhead did).
    bool lastCandidate() const { return lastCandidate_.load(std::memory_order_acquire); }
    bool buttonSource() const { return buttonSource_.load(std::memory_order_acquire); }
    bool hasButton() { return ui_.loadWeak(recordButton_) != 0; }
    std::int64_t candidateRecSince() const { return candidateSince_; }
    std::int64_t tickGapAtRise() const { return tickGapRise_; }
    std::int32_t pollCount() const { return polls_; }
    std::int32_t missCount() const { return misses_; }
    bool dumpDone() const { return dumped_; }
    int scansMade() const { return scans_; }

private:
    struct ButtonPick {
        platform::UiObject button = 0;
        bool byLabel = false;
    };
    void collectTransportButtons(platform::UiObject view, int depth, std::vector<platform::UiObject>& out);
    std::int64_t buttonState(platform::UiObject button);
    void dumpButtonIvars(platform::UiObject button, int index);
    ButtonPick identify(const std::vector<platform::UiObject>& buttons);
    std::string labelOf(platform::UiObject view, bool& present);
    void dumpUIHierarchy();
    bool poll(bool& scanned);
    void forgetButton() { recordButton_ = 0; }

    const void* instance_;
    ravelto::takes::SharedTakeState& shared_;
    platform::HostUi& ui_;
    TakeLog& log_;
    DetectorProcessState& process_;
    TakeOwnership& ownership_;

    // The detector's own fields.
    platform::UiObject recordButton_ = 0;  // a weak reference: read through ui.loadWeak
    std::int32_t polls_ = 0;
    bool ivarDumpDone_ = false;
    std::uint64_t lastDumpHash_ = 0;
    std::int32_t unchangedDumps_ = 0;

    // The detector state of the instance.
    bool recording_ = false;
    std::int32_t debounceCount_ = 0;
    std::int32_t overruleCount_ = 0;
    std::int32_t reverseCount_ = 0;
    bool owner_ = false;
    bool liveAudio_ = false;
    std::uint64_t lastAudioCallbackCount_ = 0;
    std::int32_t misses_ = 0;
    std::int32_t pollTick_ = 0;
    bool dumped_ = false;
    std::int32_t pollLogTick_ = 0;
    bool candidateRecLatched_ = false;
    std::int64_t candidateSince_ = -1;
    std::int64_t lastTickTime_ = -1;
    std::int64_t tickGapRise_ = -1;
    int scans_ = 0;
    bool sourceNoted_ = false;
    bool staleNoted_ = false;
    std::atomic<bool> lastCandidate_{false};
    std::atomic<bool> buttonSource_{false};
};

}  // namespace ravelto::takes
