/*
 * Turns readings of a host button or the playhead into debounced start and stop edges. Each tick
 * searches for the button if none is known, collects a take handed to this instance, polls,
 * corrects the raw candidate, and debounces it against recording_. Only a debounced change reaches
 * TakeOwnership and the listener's edge calls. The search, the poll and the corrections share
 * recordButton_: the first two fill it, and a correction that distrusts the button clears it so
 * that the next tick looks again. The order within the tick matters, since each step reads what
 * the earlier ones left behind.
 */
#include "takes/watch/RecordDetector.h"

#include <functional>

namespace ravelto::takes {

using platform::UiObject;

DetectorProcessState& DetectorProcessState::process() {
    static DetectorProcessState state;
    return state;
}

RecordDetector::RecordDetector(const void* self, ravelto::takes::SharedTakeState& sharedState, platform::HostUi& hostUi,
                               TakeLog& takeLog, DetectorProcessState& processState, TakeOwnership& ownership)
    : instance_(self),
      shared_(sharedState),
      ui_(hostUi),
      log_(takeLog),
      process_(processState),
      ownership_(ownership) {}

RecordDetector::~RecordDetector() { forgetButton(); }

// Walks depth first, parents before children, so `out` keeps tree order; the fallback in identify
// relies on that order to find the last button. Depths 0 to 20 are visited and anything deeper is
// cut off. A zero view is accepted, which lets poll pass a window's content view unchecked.
void RecordDetector::collectTransportButtons(UiObject view, int depth, std::vector<UiObject>& out) {
    if (depth > 20 || view == 0)
        return;
    if (ui_.className(view) == kButtonClass)
        out.push_back(view);
    for (UiObject child : ui_.subviews(view))
        collectTransportButtons(child, depth + 1, out);
}

// A missing variable gives kNoState rather than 0, so identify can tell a button without the
// variable from one whose state is 0. The poll counts both as not recording.
std::int64_t RecordDetector::buttonState(UiObject button) {
    return ui_.int64Variable(button, kButtonStateVariable).value_or(kNoState);
}

// `present` separates a view with no label from one whose label is an empty string, since both
// return an empty string.
std::string RecordDetector::labelOf(UiObject view, bool& present) {
    // A platform that raises while a label is read leaves the view unlabelled.
    try {
        auto text = ui_.label(view);
        present = text.has_value();
        return text.value_or(std::string());
    } catch (...) {
        present = false;
        return {};
    }
}

void RecordDetector::dumpButtonIvars(UiObject button, int index) {
    for (const auto& v : ui_.integerVariables(button))
        logFileOnly<256>(log_, "    btn[%d] ivar %s (%s) = %ld", index, v.name.c_str(), v.typeEncoding.c_str(),
                         long(v.value));
}

// An exact "Record" label wins wherever it stands in the list, even if that button has no state
// variable. Without one, the search runs from the back: for buttons A, B, C, D where only B and C
// have the variable, C is picked. A zero button in the result means that nothing qualified.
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

// Runs from tick just before the poll and under the same throttle, until dumped_ is set. A button
// found here is already in recordButton_ when poll runs, so poll can read it without walking the
// tree again.
void RecordDetector::dumpUIHierarchy() {
    ui_.beginScan();
    std::vector<std::string> lines;
    std::vector<UiObject> buttons;
    const auto windows = ui_.windows();
    char buffer[512];
    formatLine(buffer, "Total windows: %d", int(windows.size()));
    lines.emplace_back(buffer);
    for (UiObject w : windows) {
        const std::string title = ui_.windowTitle(w);
        const auto rect = ui_.frame(w);
        formatLine(buffer, "  Window: %s title=\"%s\" visible=%d frame=%.0fx%.0f", ui_.className(w).c_str(),
                   title.empty() ? "(no title)" : title.c_str(), ui_.windowVisible(w) ? 1 : 0, rect.width, rect.height);
        lines.emplace_back(buffer);
        if (const UiObject content = ui_.contentView(w); content != 0)
            collectTransportButtons(content, 0, buttons);
    }
    formatLine(buffer, "Found %d CLgTransportButton instances total", int(buttons.size()));
    lines.emplace_back(buffer);

    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += (i == 0 ? "" : "\n") + lines[i];
    // The hash covers the window lines and the button count only. A changed button label or state
    // alone therefore does not trigger a new full dump.
    const std::uint64_t hash = std::hash<std::string>{}(text);
    bool full = false;
    if (hash != lastDumpHash_) {
        lastDumpHash_ = hash;
        unchangedDumps_ = 0;
        full = true;
    } else {
        // Counts consecutive dumps with the same summary; without verbose logging, only the 600th,
        // 1200th and so on leave a short line.
        ++unchangedDumps_;
        if (log_.verbose())
            full = true;
        else if (unchangedDumps_ % 600 == 0)
            logFileOnly<256>(log_,
                             "dumpUIHierarchy: unchanged x%d (%d windows, %d CLgTransportButton) — full dump on "
                             "change or RV_PLUGIN_LOG_VERBOSE",
                             unchangedDumps_, int(windows.size()), int(buttons.size()));
    }
    if (full) {
        log_.fileOnly("=== dumpUIHierarchy START ===");
        for (const auto& l : lines)
            log_.fileOnly(l.c_str());
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            bool present = false;
            const std::string label = labelOf(buttons[i], present);
            const auto rect = ui_.frame(buttons[i]);
            logFileOnly<512>(log_, "  btn[%d]: label=\"%s\" tag=%ld transportState=%ld frame=(%.0f,%.0f,%.0f,%.0f)",
                             int(i), present ? label.c_str() : "(nil)", long(ui_.tag(buttons[i])),
                             long(buttonState(buttons[i])), rect.x, rect.y, rect.width, rect.height);
        }
        // Variables are listed for the first six buttons at most, which bounds the size of a dump.
        for (std::size_t i = 0; i < buttons.size() && i < 6; ++i)
            dumpButtonIvars(buttons[i], int(i));
    }
    const ButtonPick pick = identify(buttons);
    if (pick.button != 0) {
        recordButton_ = pick.button;
        log_.fileOnly(pick.byLabel ? "Record button identified by label=\"Record\""
                                   : "Record button identified by fallback (last button with transportButtonState)");
    } else if (full) {
        log_.fileOnly("Record button NOT FOUND — no CLgTransportButton with transportButtonState ivar");
    }
    ui_.endScan();
    // Set only if the weak reference still resolves, so a button that has already gone leaves the
    // dump armed. Nothing here clears the flag again: after a later forgetButton, only poll
    // searches.
    if (ui_.loadWeak(recordButton_) != 0)
        dumped_ = true;
}

// Step 4: returns whether the reading says recording; `scanned` tells
// whether the window tree was walked or a known button read.
bool RecordDetector::poll(bool& scanned) {
    // While no button is known, each call walks the tree until three misses have been counted;
    // after that only every 30th call does, and the 29 between return false with `scanned` still
    // false. A known button is read on every call.
    scanned = false;
    ++pollTick_;
    if (ui_.loadWeak(recordButton_) == 0 && pollTick_ < (misses_ < 3 ? 1 : 30))
        return false;
    pollTick_ = 0;
    scanned = true;
    // Every return below this point must pass through endScan, including the early one when no
    // button is picked.
    ui_.beginScan();
    UiObject button = ui_.loadWeak(recordButton_);
    if (button == 0) {
        ++scans_;
        std::vector<UiObject> buttons;
        for (UiObject w : ui_.windows())
            collectTransportButtons(ui_.contentView(w), 0, buttons);
        // Waits for the first walk that finds any buttons, then logs their variables once in the
        // life of this detector.
        if (!buttons.empty() && !ivarDumpDone_) {
            ivarDumpDone_ = true;
            logFileOnly<96>(log_, "=== TRANSPORT BUTTON IVAR DUMP (%d buttons) ===", int(buttons.size()));
            for (std::size_t i = 0; i < buttons.size(); ++i) {
                bool present = false;
                const std::string label = labelOf(buttons[i], present);
                const auto rect = ui_.frame(buttons[i]);
                logFileOnly<512>(log_, "  btn[%d]: class=%s label=\"%s\" frame=(%.0f,%.0f,%.0f,%.0f)", int(i),
                                 ui_.className(buttons[i]).c_str(), present ? label.c_str() : "(nil)", rect.x, rect.y,
                                 rect.width, rect.height);
                dumpButtonIvars(buttons[i], int(i));
            }
        }
        const ButtonPick pick = identify(buttons);
        if (pick.button == 0) {
            // Throttled calls do not get here, so the 90 in the log condition counts completed
            // polls, not ticks. This branch is also taken when buttons exist but none has the
            // label or the state variable.
            ++polls_;
            if (polls_ % 90 == 0)
                logFileOnly<96>(log_, "Record poll: NO buttons found (pollCount=%d)", polls_);
            ui_.endScan();
            return false;
        }
        recordButton_ = pick.button;
        button = pick.button;
        log_.fileOnly(pick.byLabel ? "Record button identified by label=\"Record\""
                                   : "Record button selected by fallback (last with transportButtonState)");
    }
    const std::int64_t state = buttonState(button);
    ++polls_;
    if (polls_ % 90 == 0)
        logFileOnly<96>(log_, "Record scrape: transportState=%ld btn=%p", long(state),
                        reinterpret_cast<const void*>(std::uintptr_t(button)));
    // The last state is shared by the process, so several instances reading the same change log it
    // once.
    if (state != process_.lastLoggedState) {
        logFileOnly<96>(log_, "*** transportButtonState TRANSITION: %ld -> %ld", long(process_.lastLoggedState),
                        long(state));
        process_.lastLoggedState = state;
    }
    ui_.endScan();
    // Any state other than 0 and kNoState counts as recording, so both 1 and 2 give true.
    return state != 0 && state != kNoState;
}

RecordDetector::Edge RecordDetector::tick(const DetectorReading& r, const DetectorFacts& facts,
                                          DetectorListener& listener) {
    const bool pureReceiver = facts.role == model::Role::Receive;
    if (!sourceNoted_) {
        sourceNoted_ = true;
        if (!ui_.inspectable())
            logLine<256>(log_, "RecordDetector[%p]: %s — the host playhead is the only record source", instance_,
                         ui_.why());
    }

    // 1. The user-interface dump, while no dump has found the button.
    if (!dumped_ && pollTick_ + 1 >= (misses_ < 3 ? 1 : 30))
        dumpUIHierarchy();

    // 3. Record owner, heartbeat and stop re-send. An owner first takes
    // over a take handed to it: it records that take, so its debounced
    // state is recording from here on and its own stop ends or passes it.
    owner_ = shared_.recordingOwner.load() == instance_;
    if (owner_) {
        if (const auto baton = ownership_.collect(shared_, instance_)) {
            // Adopting returns no Start edge. If the candidate is recording too, the debounce sees
            // agreement and stays quiet; if not, three such ticks lead to a normal Stop. Resetting
            // the count drops ticks that were gathered against the old state.
            listener.adopt(*baton);
            recording_ = true;
            debounceCount_ = 0;
        }
    }
    listener.ownerTick(owner_, shared_.recording.load());

    // 4 and 5. Poll and raw candidate.
    bool scanned = false;
    const bool buttonReading = poll(scanned);
    bool hasBtn = false;
    bool candidate = false;
    // A button that still resolves decides alone at this point; the playhead is the source only
    // without one, and only while its reading is fresh.
    if (ui_.loadWeak(recordButton_) != 0) {
        misses_ = 0;
        hasBtn = true;
        candidate = buttonReading;
    } else {
        // Only a completed search counts as a miss. Counting throttled passes too would end the
        // three quick retries without real attempts.
        if (scanned)
            ++misses_;
        candidate = r.playheadRecording && r.playheadFresh;
    }
    const bool leftBehind = r.playheadRecording && !r.playheadFresh;
    if (leftBehind && !staleNoted_)
        logLine<200>(log_,
                     "RecordDetector[%p]: no audio callback for %lld ms — the playhead's last reading (recording) no "
                     "longer counts",
                     instance_, static_cast<long long>(r.sinceLastBlockNs / 1'000'000));
    // Remembers the condition so that the line above is logged once per stale stretch, not on each
    // tick.
    staleNoted_ = leftBehind;

    // 6. Onset bookkeeping, read by the punch witness.
    if (candidate && !candidateRecLatched_) {
        // The onset is taken from the candidate before the two corrections below. The gap says how
        // late the rise may have been noticed: a previous tick at 1,000,000,000 ns and this one at
        // 1,033,000,000 give 33,000,000. It is -1 on the very first tick.
        candidateSince_ = r.nowNs;
        tickGapRise_ = lastTickTime_ < 0 ? -1 : r.nowNs - lastTickTime_;
    }
    lastTickTime_ = r.nowNs;
    candidateRecLatched_ = candidate;

    // 7. Live audio.
    liveAudio_ = r.audioCallbackCount != lastAudioCallbackCount_;
    // Audio counts as live when the callback count differs from the previous tick's. The first
    // tick compares with 0.
    lastAudioCallbackCount_ = r.audioCallbackCount;

    // 8. Overrule of a stale button ("UI fossil").
    if (liveAudio_ && hasBtn && buttonReading && !r.playheadRecording && !r.playheadPlaying) {
        // The equality makes the log line and the rescan happen once, on the 300th consecutive
        // tick, while the later >= test keeps the candidate false for as long as the condition
        // lasts. An open take then stops on tick 302, after the debounce has seen ticks 300, 301
        // and 302.
        if (++overruleCount_ == kOverruleTicks) {
            log_.line(
                "RecordDetector OVERRULED: button says recording but the host playhead has been stopped 10 s with "
                "live audio callbacks — UI fossil (M4DSXN); forcing stop + button rescan");
            forgetButton();
        }
        if (overruleCount_ >= kOverruleTicks)
            candidate = false;
    } else {
        // One tick without live audio, or with the playhead moving or recording, starts the count
        // over.
        overruleCount_ = 0;
    }

    // 9. Reverse hold: the playhead still records while the button says not.
    if (hasBtn && !candidate && r.playheadRecording && r.playheadFresh) {
        if (liveAudio_)
            ++reverseCount_;
        // The hold applies from the first contradicting tick, with or without live audio; only the
        // rescan waits for two live ones. It cannot meet the overrule in the same tick, because
        // that one requires a playhead that is not recording.
        candidate = true;
        if (liveAudio_ && reverseCount_ == 2) {
            log_.line(
                "RecordDetector button says NOT recording but the playhead is still RECORDING (2 ticks, live audio) "
                "— holding the take open (reverse-M4DSXN) + button rescan");
            forgetButton();
        }
    } else {
        reverseCount_ = 0;
    }

    lastCandidate_.store(candidate, std::memory_order_release);
    // hasBtn was read before the corrections, so it still names the source of this tick's reading
    // even when forgetButton has just run.
    buttonSource_.store(hasBtn, std::memory_order_release);

    // 10. Poll line.
    if (++pollLogTick_ >= 90) {
        // The counter restarts even when audio is not live, so a silent instance skips its line
        // and waits another 90 ticks.
        pollLogTick_ = 0;
        if (liveAudio_)
            logLine<192>(log_,
                         "Record poll: transportState=%d src=%s phRec=%d phPlay=%d pos=%lld btn=%d owner=%d role=%s "
                         "inst=%p",
                         candidate ? 1 : 0, hasBtn ? "button" : "playhead", r.playheadRecording ? 1 : 0,
                         r.playheadPlaying ? 1 : 0, static_cast<long long>(r.playheadPosition), hasBtn ? 1 : 0,
                         owner_ ? 1 : 0, model::roleLogTag(facts.role), instance_);
    }

    // 11. Timer line, one for all instances about every 3 s.
    if (++process_.timerDiagCount % 90 == 0)
        logLine<224>(log_,
                     "TIMER[%p]: hasBtn=%d isRec=%d recState=%d debounce=%d phRec=%d ws=%d master=%d blk=%d role=%s "
                     "ph=%lld live=%llu q=%d rsy=%llu",
                     instance_, hasBtn ? 1 : 0, candidate ? 1 : 0, recording_ ? 1 : 0, debounceCount_,
                     r.playheadRecording ? 1 : 0, facts.cloudLinkOpen ? 1 : 0, facts.onMasterBus ? 1 : 0,
                     facts.lastBlockSamples, model::roleLogTag(facts.role),
                     static_cast<long long>(facts.receivePlayhead),
                     static_cast<unsigned long long>(facts.liveFramesReceived), facts.receiveFileValue,
                     static_cast<unsigned long long>(facts.bridgeResyncCount));

    // 12. Debounce.
    if (candidate == recording_) {
        // A single agreeing tick clears the count, so the three differing ticks must be
        // consecutive. From not recording, candidates 1, 1, 0, 1, 1, 1 give a Start on the sixth
        // tick, not the fourth.
        debounceCount_ = 0;
        return Edge::None;
    }
    ++debounceCount_;
    logLine<128>(log_, "TIMER[%p]: debounce %d/%d isRec=%d→%d hasBtn=%d", instance_, debounceCount_, kDebounceTicks,
                 recording_ ? 1 : 0, candidate ? 1 : 0, hasBtn ? 1 : 0);
    if (debounceCount_ < kDebounceTicks)
        return Edge::None;
    recording_ = candidate;
    debounceCount_ = 0;

    if (recording_) {
        // 13. Start edge. A rise of the process-wide flag opens a fresh
        // election for the transport capture that anchors the take.
        const TakeOwnership::Start claim = ownership_.start(shared_, instance_, !pureReceiver);
        // The exchange lets only the start edge that finds the flag unset log this line, whichever
        // instance it comes from.
        if (!shared_.takeTruthSaid.exchange(true))
            logLine<160>(log_, "TAKE-TRUTH: the DAW reported recording (src=%s, case=%s) — card 2 may tick from now on",
                         hasBtn ? "button" : "playhead", facts.takeCaseName);
        owner_ = claim.owner;
        DetectorListener::OwnerStart start;
        // An owner that already holds an open take skips ownerStart, so its anchor and start
        // messages are not made a second time. It and a non-owner read `captured` from the shared
        // state, here only for the log line.
        const bool continuing = owner_ && listener.holdsOpenTake();
        if (owner_ && !continuing)
            start = listener.ownerStart();
        else
            start.captured = shared_.transportCaptured.load();
        logLine<160>(log_, "PROCESSOR TIMER: REC start — Master instance %p, captured=%d%s%s", instance_,
                     start.captured ? 1 : 0, owner_ && start.anchorPending ? " (anchor pending first roll)" : "",
                     !owner_      ? " [not owner — edge suppressed]"
                     : continuing ? " [carries the take on]"
                                  : "");
        listener.started(owner_, r.playheadPosition);
        return Edge::Start;
    }

    // 14. Stop edge. The owner ends the take, or hands it to an instance
    // that still records it.
    owner_ = shared_.recordingOwner.load() == instance_;
    // Called before the release, so the listener learns whether this instance owned the take up to
    // its stop.
    listener.stopping(owner_, r.playheadPosition);
    const TakeOwnership::Release released = ownership_.stop(shared_, instance_, listener, r.nowNs);
    // The switch only logs: ownership_.stop has already settled the outcome, with the listener
    // passed in as the owner's side.
    switch (released.outcome) {
        case TakeOwnership::Outcome::NotOwner:
            log_.line("Falling edge on NON-owner instance — stop suppressed (only the owner speaks the stop)");
            break;
        case TakeOwnership::Outcome::HandedOver:
            logLine<160>(log_, "TAKE-HANDOVER[%p]: stopped recording — the take passes to %p, which records on",
                         instance_, released.heir);
            break;
        case TakeOwnership::Outcome::Ended:
            log_.line("Global recording flag cleared by CAS owner");
            break;
    }
    // Holds for all three outcomes: the instance was not the owner, passed the take on, or ended
    // it. The next tick reads the shared owner afresh.
    owner_ = false;
    listener.stopped();
    return Edge::Stop;
}

}  // namespace ravelto::takes
