#pragma once

// What one instance watches for take detection: the host playhead and the
// track's input, observed on the audio thread and read by the tick. The
// record detector and the take edges join it here.
//
// Threads: the observe* calls run on the host's audio thread (no lock, no
// allocation, no system call); prepare() on the preparing thread; the tick*
// calls and the take ids on the message thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "diagnostics/Breadcrumbs.h"
#include "processor/GlobalPluginState.h"
#include "processor/witnesses/FrameRateCode.h"
#include "processor/witnesses/GlobalRecordingEdge.h"
#include "processor/witnesses/InputWitness.h"
#include "processor/witnesses/PlayheadInfo.h"
#include "processor/witnesses/PlayheadObserver.h"
#include "processor/witnesses/StopEdgeScan.h"
#include "processor/witnesses/TraceWindows.h"

namespace ravelto {

class TakeWatch {
public:
    // `instanceTag` names the instance in log lines ("PLAYHEAD[%p]").
    TakeWatch(const void* instanceTag, SharedTakeState& global) : tag(instanceTag), shared(global) {}

    // Preparing thread: the input history (two channels) and a fresh start
    // for the input witness.
    void prepare();

    // Audio thread, every block: the playhead (`position` is this block's
    // reading; `playhead` asks again where a step needs a fresh one).
    void observeBlock(PlayheadSource& playhead, const PlayheadInfo& position, int length, std::int64_t nowNs,
                      BreadcrumbRing<512>& crumbs) noexcept;
    // Audio thread, a sending block: the input the stem carries.
    void observeInput(const float* const* channels, int channelCount, int length, std::int64_t hostPosition,
                      bool hostRecording, bool sendRole) noexcept;
    // Audio thread: the frame rate, reported only while the cloud link is open.
    void observeFrameRate(const PlayheadInfo& position, bool cloudLinkOpen) noexcept;

    // Message thread (the tick).
    std::int32_t takePendingFrameRateCode() { return frameRateWatch.takePendingFrameRateCode(); }
    // The playhead change, stop-edge and transport lines; `roleLabel` is
    // "SND", "RCV" or "SES".
    void tickPlayheadLines(const char* roleLabel);
    // Up to five lines of the take trace per tick.
    void tickTraceWindow();

    // The take this instance asserted and the one in progress (the take
    // edges fill them).
    const std::string& assertedTakeId() const { return asserted; }
    const std::string& currentTakeId() const { return current; }
    bool ownTakeOpen() const { return !asserted.empty() && asserted == current; }

private:
    static constexpr int kInputHistorySamples = 131072;  // per channel

    const void* tag;
    SharedTakeState& shared;
    PlayheadObserver playheadObserver;
    GlobalRecordingEdge recordingEdge;
    TraceWindows traceWindows;
    InputWitness inputWitness;
    FrameRateWatch frameRateWatch;
    std::unique_ptr<float[]> inputHistory;
    StopEdgeReader stopEdgeReader;
    // The take trace starts full; the completion line is for windows armed
    // by a record start, so the cursor starts past it.
    std::int32_t takeTraceCursor = 769;
    std::int32_t traceTakeNumber = 0;
    std::string asserted;
    std::string current;
};

}  // namespace ravelto
