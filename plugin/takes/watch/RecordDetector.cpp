#include "takes/watch/RecordDetector.h"

#include <functional>
#include <string_view>

#include "processor/witnesses/GlobalRecordingEdge.h"

namespace ravelto::takes {

using platform::UiObject;

DetectorProcessState& DetectorProcessState::process() {
    static DetectorProcessState state;
    return state;
}

RecordDetector::RecordDetector(const void* self, processor::SharedTakeState& sharedState, platform::HostUi& hostUi,
                               TakeLog& takeLog, DetectorProcessState& processState)
    : instance(self), shared(sharedState), ui(hostUi), log(takeLog), process(processState) {}

RecordDetector::~RecordDetector() { forgetButton(); }

void RecordDetector::collectTransportButtons(UiObject view, int depth, std::vector<UiObject>& out) {
    if (depth > 20 || view == 0)
        return;
    if (ui.className(view) == kButtonClass)
        out.push_back(view);
    for (UiObject child : ui.subviews(view))
        collectTransportButtons(child, depth + 1, out);
}

std::int64_t RecordDetector::buttonState(UiObject button) {
    return ui.int64Variable(button, kButtonStateVariable).value_or(kNoState);
}

std::string RecordDetector::labelOf(UiObject view, bool& present) {
    // A platform that raises while a label is read leaves the view unlabelled.
    try {
        auto text = ui.label(view);
        present = text.has_value();
        return text.value_or(std::string());
    } catch (...) {
        present = false;
        return {};
    }
}

void RecordDetector::dumpButtonIvars(UiObject button, int index) {
    for (const auto& v : ui.integerVariables(button))
        logFileOnly<256>(log, "    btn[%d] ivar %s (%s) = %ld", index, v.name.c_str(), v.typeEncoding.c_str(),
                         long(v.value));
}

RecordDetector::ButtonPick RecordDetector::identify(const std::vector<UiObject>& buttons) {
    for (UiObject b : buttons) {
        bool present = false;
        const std::string text = labelOf(b, present);
        if (present && text == "Record")
            return {b, true};
    }
    for (auto it = buttons.rbegin(); it != buttons.rend(); ++it)
        if (buttonState(*it) != kNoState)
            return {*it, false};
    return {};
}

void RecordDetector::dumpUIHierarchy() {
    ui.beginScan();
    std::vector<std::string> lines;
    std::vector<UiObject> buttons;
    const auto windows = ui.windows();
    char buffer[512];
    formatLine(buffer, "Total windows: %d", int(windows.size()));
    lines.emplace_back(buffer);
    for (UiObject w : windows) {
        const std::string title = ui.windowTitle(w);
        const auto rect = ui.frame(w);
        formatLine(buffer, "  Window: %s title=\"%s\" visible=%d frame=%.0fx%.0f", ui.className(w).c_str(),
                   title.empty() ? "(no title)" : title.c_str(), ui.windowVisible(w) ? 1 : 0, rect.width, rect.height);
        lines.emplace_back(buffer);
        if (const UiObject content = ui.contentView(w); content != 0)
            collectTransportButtons(content, 0, buttons);
    }
    formatLine(buffer, "Found %d CLgTransportButton instances total", int(buttons.size()));
    lines.emplace_back(buffer);

    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += (i == 0 ? "" : "\n") + lines[i];
    const std::uint64_t hash = std::hash<std::string>{}(text);
    bool full = false;
    if (hash != lastDumpHash) {
        lastDumpHash = hash;
        unchangedDumps = 0;
        full = true;
    } else {
        ++unchangedDumps;
        if (log.verbose())
            full = true;
        else if (unchangedDumps % 600 == 0)
            logFileOnly<256>(log,
                             "dumpUIHierarchy: unchanged x%d (%d windows, %d CLgTransportButton) — full dump on "
                             "change or RV_PLUGIN_LOG_VERBOSE",
                             unchangedDumps, int(windows.size()), int(buttons.size()));
    }
    if (full) {
        log.fileOnly("=== dumpUIHierarchy START ===");
        for (const auto& l : lines)
            log.fileOnly(l.c_str());
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            bool present = false;
            const std::string label = labelOf(buttons[i], present);
            const auto rect = ui.frame(buttons[i]);
            logFileOnly<512>(log, "  btn[%d]: label=\"%s\" tag=%ld transportState=%ld frame=(%.0f,%.0f,%.0f,%.0f)",
                             int(i), present ? label.c_str() : "(nil)", long(ui.tag(buttons[i])),
                             long(buttonState(buttons[i])), rect.x, rect.y, rect.width, rect.height);
        }
        for (std::size_t i = 0; i < buttons.size() && i < 6; ++i)
            dumpButtonIvars(buttons[i], int(i));
    }
    const ButtonPick pick = identify(buttons);
    if (pick.button != 0) {
        recordButton = pick.button;
        log.fileOnly(pick.byLabel ? "Record button identified by label=\"Record\""
                                  : "Record button identified by fallback (last button with transportButtonState)");
    } else if (full) {
        log.fileOnly("Record button NOT FOUND — no CLgTransportButton with transportButtonState ivar");
    }
    ui.endScan();
    if (ui.loadWeak(recordButton) != 0)
        dumped = true;
}

// Step 4: returns whether the reading says recording; `scanned` tells
// whether the window tree was walked or a known button read.
bool RecordDetector::poll(bool& scanned) {
    scanned = false;
    ++pollTick;
    if (ui.loadWeak(recordButton) == 0 && pollTick < (misses < 3 ? 1 : 30))
        return false;
    pollTick = 0;
    scanned = true;
    ui.beginScan();
    UiObject button = ui.loadWeak(recordButton);
    if (button == 0) {
        ++scans;
        std::vector<UiObject> buttons;
        for (UiObject w : ui.windows())
            collectTransportButtons(ui.contentView(w), 0, buttons);
        if (!buttons.empty() && !ivarDumpDone) {
            ivarDumpDone = true;
            logFileOnly<96>(log, "=== TRANSPORT BUTTON IVAR DUMP (%d buttons) ===", int(buttons.size()));
            for (std::size_t i = 0; i < buttons.size(); ++i) {
                bool present = false;
                const std::string label = labelOf(buttons[i], present);
                const auto rect = ui.frame(buttons[i]);
                logFileOnly<512>(log, "  btn[%d]: class=%s label=\"%s\" frame=(%.0f,%.0f,%.0f,%.0f)", int(i),
                                 ui.className(buttons[i]).c_str(), present ? label.c_str() : "(nil)", rect.x, rect.y,
                                 rect.width, rect.height);
                dumpButtonIvars(buttons[i], int(i));
            }
        }
        const ButtonPick pick = identify(buttons);
        if (pick.button == 0) {
            ++polls;
            if (polls % 90 == 0)
                logFileOnly<96>(log, "Record poll: NO buttons found (pollCount=%d)", polls);
            ui.endScan();
            return false;
        }
        recordButton = pick.button;
        button = pick.button;
        log.fileOnly(pick.byLabel ? "Record button identified by label=\"Record\""
                                  : "Record button selected by fallback (last with transportButtonState)");
    }
    const std::int64_t state = buttonState(button);
    ++polls;
    if (polls % 90 == 0)
        logFileOnly<96>(log, "Record scrape: transportState=%ld btn=%p", long(state),
                        reinterpret_cast<const void*>(std::uintptr_t(button)));
    if (state != process.lastLoggedState) {
        logFileOnly<96>(log, "*** transportButtonState TRANSITION: %ld -> %ld", long(process.lastLoggedState),
                        long(state));
        process.lastLoggedState = state;
    }
    ui.endScan();
    return state != 0 && state != kNoState;
}

RecordDetector::Edge RecordDetector::tick(const DetectorReading& r, const DetectorFacts& facts,
                                          DetectorListener& listener) {
    const bool pureReceiver = std::string_view(facts.roleLabel) == "RCV";
    if (!sourceNoted) {
        sourceNoted = true;
        if (!ui.inspectable())
            logLine<256>(log, "RecordDetector[%p]: %s — the host playhead is the only record source", instance,
                         ui.why());
    }

    // 1. The user-interface dump, while no dump has found the button.
    if (!dumped && pollTick + 1 >= (misses < 3 ? 1 : 30))
        dumpUIHierarchy();

    // 3. Record owner, heartbeat and stop re-send.
    owner = shared.recordingOwner.load() == instance;
    listener.ownerTick(owner, shared.recording.load());

    // 4 and 5. Poll and raw candidate.
    bool scanned = false;
    const bool buttonReading = poll(scanned);
    bool hasBtn = false;
    bool candidate = false;
    if (ui.loadWeak(recordButton) != 0) {
        misses = 0;
        hasBtn = true;
        candidate = buttonReading;
    } else {
        if (scanned)
            ++misses;
        candidate = r.playheadRecording;
    }

    // 6. Onset bookkeeping, read by the punch witness.
    if (candidate && !candidateRecLatched) {
        candidateSince = r.nowNs;
        tickGapRise = lastTickTime < 0 ? -1 : r.nowNs - lastTickTime;
    }
    lastTickTime = r.nowNs;
    candidateRecLatched = candidate;

    // 7. Live audio.
    liveAudio = r.audioCallbackCount != lastAudioCallbackCount;
    lastAudioCallbackCount = r.audioCallbackCount;

    // 8. Overrule of a stale button ("UI fossil").
    if (liveAudio && hasBtn && buttonReading && !r.playheadRecording && !r.playheadPlaying) {
        if (++overruleCount == kOverruleTicks) {
            log.line(
                "RecordDetector OVERRULED: button says recording but the host playhead has been stopped 10 s with "
                "live audio callbacks — UI fossil (M4DSXN); forcing stop + button rescan");
            forgetButton();
        }
        if (overruleCount >= kOverruleTicks)
            candidate = false;
    } else {
        overruleCount = 0;
    }

    // 9. Reverse hold: the playhead still records while the button says not.
    if (hasBtn && !candidate && r.playheadRecording) {
        if (liveAudio)
            ++reverseCount;
        candidate = true;
        if (liveAudio && reverseCount == 2) {
            log.line(
                "RecordDetector button says NOT recording but the playhead is still RECORDING (2 ticks, live audio) "
                "— holding the take open (reverse-M4DSXN) + button rescan");
            forgetButton();
        }
    } else {
        reverseCount = 0;
    }

    // 10. Poll line.
    if (++pollLogTick >= 90) {
        pollLogTick = 0;
        if (liveAudio)
            logLine<192>(log,
                         "Record poll: transportState=%d src=%s phRec=%d phPlay=%d pos=%lld btn=%d owner=%d role=%s "
                         "inst=%p",
                         candidate ? 1 : 0, hasBtn ? "button" : "playhead", r.playheadRecording ? 1 : 0,
                         r.playheadPlaying ? 1 : 0, static_cast<long long>(r.playheadPosition), hasBtn ? 1 : 0,
                         owner ? 1 : 0, facts.roleLabel, instance);
    }

    // 11. Timer line, one for all instances about every 3 s.
    if (++process.timerDiagCount % 90 == 0)
        logLine<224>(log,
                     "TIMER[%p]: hasBtn=%d isRec=%d recState=%d debounce=%d phRec=%d ws=%d master=%d blk=%d role=%s "
                     "ph=%lld live=%llu q=%d rsy=%llu",
                     instance, hasBtn ? 1 : 0, candidate ? 1 : 0, recording ? 1 : 0, debounceCount,
                     r.playheadRecording ? 1 : 0, facts.cloudLinkOpen ? 1 : 0, facts.onMasterBus ? 1 : 0,
                     facts.lastBlockSamples, facts.roleLabel, static_cast<long long>(facts.receivePlayhead),
                     static_cast<unsigned long long>(facts.liveFramesReceived), facts.receiveFileValue,
                     static_cast<unsigned long long>(facts.bridgeResyncCount));

    // 12. Debounce.
    if (candidate == recording) {
        debounceCount = 0;
        return Edge::None;
    }
    ++debounceCount;
    logLine<128>(log, "TIMER[%p]: debounce %d/%d isRec=%d→%d hasBtn=%d", instance, debounceCount, kDebounceTicks,
                 recording ? 1 : 0, candidate ? 1 : 0, hasBtn ? 1 : 0);
    if (debounceCount < kDebounceTicks)
        return Edge::None;
    recording = candidate;
    debounceCount = 0;

    if (recording) {
        // 13. Start edge. A rise of the process-wide flag opens a fresh
        // election for the transport capture that anchors the take.
        witnesses::raiseGlobalRecording(shared);
        if (!shared.takeTruthSaid.exchange(true))
            logLine<160>(log, "TAKE-TRUTH: the DAW reported recording (src=%s, case=%s) — card 2 may tick from now on",
                         hasBtn ? "button" : "playhead", facts.takeCaseName);
        if (!pureReceiver) {
            const void* expected = nullptr;
            shared.recordingOwner.compare_exchange_strong(expected, instance);
        }
        owner = shared.recordingOwner.load() == instance;
        DetectorListener::OwnerStart start;
        if (owner)
            start = listener.ownerStart();
        else
            start.captured = shared.transportCaptured.load();
        logLine<160>(log, "PROCESSOR TIMER: REC start — Master instance %p, captured=%d%s%s", instance,
                     start.captured ? 1 : 0, owner && start.anchorPending ? " (anchor pending first roll)" : "",
                     owner ? "" : " [not owner — edge suppressed]");
        listener.started(owner, r.playheadPosition);
        return Edge::Start;
    }

    // 14. Stop edge.
    owner = shared.recordingOwner.load() == instance;
    listener.stopping(owner, r.playheadPosition);
    if (!owner)
        log.line("Falling edge on NON-owner instance — stop suppressed (only the owner speaks the stop)");
    else
        listener.ownerStop();
    listener.stopped();
    shared.transportCaptured.exchange(false);
    if (owner) {
        shared.recording.exchange(false);
        shared.recordingOwner.exchange(nullptr);
        log.line("Global recording flag cleared by CAS owner");
    } else if (shared.recordingOwner.load() == nullptr) {
        shared.recording.exchange(false);
    }
    return Edge::Stop;
}

}  // namespace ravelto::takes
