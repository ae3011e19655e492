#pragma once

// What one instance watches for take detection, and the take it speaks for:
// the host playhead and the track's input, observed on the audio thread;
// the record detector, the punch witness and the take edges, run by the
// tick. Each of those is an object of its own with its own tests; this
// class wires them to one instance and keeps the tick's order.
//
// Threads: the observe* calls run on the host's audio thread (no lock, no
// allocation, no system call); prepare() on the preparing thread; the tick*
// calls and the take ids on the message thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "diagnostics/Breadcrumbs.h"
#include "model/Role.h"
#include "platform/host-ui/HostUi.h"
#include "takes/SharedTakeState.h"
#include "takes/watch/PunchWitnessRegistry.h"
#include "takes/watch/RecordDetector.h"
#include "takes/watch/TakeEdges.h"
#include "takes/watch/TakeLog.h"
#include "takes/watch/TakeOwnership.h"
#include "takes/witnesses/FrameRateCode.h"
#include "takes/witnesses/GlobalRecordingEdge.h"
#include "takes/witnesses/InputWitness.h"
#include "takes/witnesses/PlayheadInfo.h"
#include "takes/witnesses/PlayheadObserver.h"
#include "takes/witnesses/StopEdgeScan.h"
#include "takes/witnesses/TraceWindows.h"

namespace ravelto {

class TakeWatch final : private takes::TakeOwnership::Participant {
public:
    // The collaborators of the take objects; the defaults are the process's.
    struct Services {
        takes::TakeLink* link = nullptr;  // null: edges go nowhere
        platform::HostUi* ui = nullptr;
        takes::TakeLog* log = nullptr;
        takes::PunchWitnessRegistry* punchRegistry = nullptr;
        takes::DetectorProcessState* detectorProcess = nullptr;
        takes::TakeOwnership* ownership = nullptr;
    };

    // A playhead reading counts as evidence of recording for this long
    // after the audio callback that made it, or three blocks when that is
    // longer (hosts with very large blocks).
    static constexpr std::int64_t kPlayheadEvidenceNs = 250'000'000;

    // `instanceTag` names the instance in log lines ("PLAYHEAD[%p]") and is
    // its identity as record owner.
    TakeWatch(const void* instanceTag, ravelto::takes::SharedTakeState& global);
    TakeWatch(const void* instanceTag, ravelto::takes::SharedTakeState& global, Services services);
    ~TakeWatch() override;

    // Preparing thread: the input history (two channels) and a fresh start
    // for the input witness.
    void prepare();

    // Audio thread, every block: the playhead (`position` is this block's
    // reading; `playhead` asks again where a step needs a fresh one).
    void observeBlock(witnesses::PlayheadSource& playhead, const witnesses::PlayheadInfo& position, int length,
                      std::int64_t nowNs, diagnostics::BreadcrumbRing<512>& crumbs) noexcept;
    // Audio thread, a sending block: the input the stem carries.
    void observeInput(const float* const* channels, int channelCount, int length, std::int64_t hostPosition,
                      bool hostRecording, bool sendRole) noexcept;
    // Audio thread: the frame rate, reported only while the cloud link is open.
    void observeFrameRate(const witnesses::PlayheadInfo& position, bool cloudLinkOpen) noexcept;

    // Message thread (the tick).
    std::int32_t takePendingFrameRateCode() { return frameRateWatch_.takePendingFrameRateCode(); }
    // The playhead change, stop-edge and transport lines; `role` is the
    // instance's effective role.
    void tickPlayheadLines(model::Role role);
    // Up to five lines of the take trace per tick.
    void tickTraceWindow();

    // What the tick knows this pass, for the take steps.
    struct TickFacts {
        takes::DetectorFacts detector;
        std::uint64_t audioCallbackCount = 0;
        std::int64_t nowNs = 0;  // steady clock
        double sampleRate = 48000.0;
        std::int32_t blockSize = 1024;
        bool isLogic = false;
        diagnostics::BreadcrumbRing<512>* crumbs = nullptr;
    };
    // Tick step 6: the first-roll anchor capture.
    void tickFirstRollCapture(const TickFacts& facts);
    // Tick step 9, on the tick the cloud link opened: the last edges again.
    void tickCloudLinkOpened(model::Role role);
    // Tick step 10, in this order: dump, owner and heartbeat, stop re-send,
    // poll, decision, debounce and edges.
    takes::RecordDetector::Edge tickRecord(const TickFacts& facts);

    // Teardown (the tick no longer runs): a take this instance speaks for
    // passes to an instance that records on, or ends here with its stop,
    // sent before the connection closes. True when a stop went out.
    bool releaseForTeardown(std::int64_t nowNs);

    // The take this instance asserted and the one in progress.
    const std::string& assertedTakeId() const { return edges_.assertedTakeId(); }
    const std::string& currentTakeId() const { return edges_.currentTakeId(); }
    bool ownTakeOpen() const { return edges_.ownTakeOpen(); }
    const takes::TakeEdges& takeEdges() const { return edges_; }
    const takes::RecordDetector& recordDetector() const { return detector_; }
    const witnesses::PlayheadObserver& playhead() const { return playheadObserver_; }

private:
    // The detector's hooks and the punch measurement, over the edges.
    class EdgeSteps final : public takes::DetectorListener, public takes::AnchorPunch {
    public:
        explicit EdgeSteps(TakeWatch& w) : watch_(w) {}
        void ownerTick(bool isOwner, bool globalRecording) override;
        OwnerStart ownerStart() override;
        bool holdsOpenTake() const override;
        void started(bool isOwner, std::int64_t playheadPosition) override;
        void stopping(bool isOwner, std::int64_t playheadPosition) override;
        void stopped() override;
        void endTake() override;
        takes::TakeBaton handOff() override;
        void adopt(const takes::TakeBaton& baton) override;
        takes::PunchResult apply(takes::RecordingMeta& meta, std::optional<std::int64_t> anchorPos) override;

        const TickFacts* facts = nullptr;  // this tick's

    private:
        bool pureReceiver() const;
        TakeWatch& watch_;
    };

    bool recordsNow(std::int64_t nowNs) const override;
    void printPreRollTrace();
    takes::PunchContext punchContext(const TickFacts& facts) const;

    static constexpr int kInputHistorySamples = 131072;  // per channel

    const void* tag_;
    ravelto::takes::SharedTakeState& shared_;
    std::unique_ptr<takes::TakeLink> nullLink_;
    takes::TakeLink& link_;
    takes::TakeLog& log_;
    takes::PunchWitnessRegistry& punchRegistry_;
    witnesses::PlayheadObserver playheadObserver_;
    witnesses::GlobalRecordingEdge recordingEdge_;
    witnesses::TraceWindows traceWindows_;
    witnesses::InputWitness inputWitness_;
    witnesses::FrameRateWatch frameRateWatch_;
    std::unique_ptr<float[]> inputHistory_;
    witnesses::StopEdgeReader stopEdgeReader_;
    // The take trace starts full; the completion line is for windows armed
    // by a record start, so the cursor starts past it.
    std::int32_t takeTraceCursor_ = 769;
    std::int32_t traceTakeNumber_ = 0;

    takes::PunchWitnessRegistry::Registration punchRegistration_;
    takes::TakeOwnership& ownership_;
    takes::TakeEdges edges_;
    takes::RecordDetector detector_;
    EdgeSteps steps_{*this};
    std::atomic<bool> pureReceiver_{false};
    std::atomic<std::int64_t> evidenceWindowNs_{kPlayheadEvidenceNs};
    // Last: a possible heir only while everything it reads is alive.
    takes::TakeOwnership::Registration participation_;
};

}  // namespace ravelto
