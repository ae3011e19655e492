/*
 * Connects one instance's audio-thread witnesses to the record detector and take edges that its
 * tick drives. The observe calls feed the witnesses, and the tick calls read the results later;
 * tickRecord packs them into one reading for the detector. The detector answers through EdgeSteps,
 * which turns its decisions into edge messages, log lines and traces. While such a tick call runs,
 * steps_.facts points at that tick's facts; otherwise it is null and the hooks fall back to
 * defaults. Two atomics keep the last tick's role and evidence window for recordsNow, which
 * receives no facts.
 */
#include "takes/watch/TakeWatch.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "diagnostics/DebugLog.h"
#include "takes/witnesses/TransportSnapshot.h"

namespace ravelto {
namespace {

// Where a take watch without a link sends its edges: nowhere.
class NullTakeLink final : public takes::TakeLink {
public:
    void sendBridgeJson(const takes::EdgeJson&) override {}
    void sendPluginJson(const std::string&, const takes::EdgeJson&) override {}
    bool bridgeConnected() override { return false; }
    bool cloudLinkOpen() override { return false; }
    std::string sessionCode() override { return {}; }
    std::int64_t wallClockMs() override { return 0; }
    int randomDigit36() override { return 0; }
    takes::EdgeFacts edgeFacts() override { return {}; }
};

// Allocates only when no link was given, so nullLink_ is null exactly when link_ refers to the
// caller's object.
std::unique_ptr<takes::TakeLink> nullLinkUnless(takes::TakeLink* link) {
    return link != nullptr ? nullptr : std::make_unique<NullTakeLink>();
}

// Playing is tested first, so an entry flagged as recording but not playing still reads 's'.
char traceLetter(std::uint8_t flags) {
    const bool playing = (flags & witnesses::TraceEntry::kTracePlaying) != 0;
    const bool recording = (flags & witnesses::TraceEntry::kTraceRecording) != 0;
    return !playing ? 's' : recording ? 'R' : 'P';
}

// Taking the array by reference keeps sizeof at 24 instead of a pointer's size. The longest 64-bit
// value, -9223372036854775808, needs 20 characters and a terminator, so it fits.
void positionText(char (&out)[24], std::int64_t v) {
    if (v == takes::RecordingMeta::kNone)
        std::snprintf(out, sizeof out, "none");
    else
        std::snprintf(out, sizeof out, "%lld", static_cast<long long>(v));
}

}  // namespace

TakeWatch::TakeWatch(const void* instanceTag, ravelto::takes::SharedTakeState& global)
    : TakeWatch(instanceTag, global, Services{}) {}

// Members are built in the header's declaration order, whatever the order here: nullLink_ must
// precede link_, playheadObserver_ must precede punchRegistration_, and ownership_ must precede
// detector_ and participation_. The service pointers are kept as references and not owned, so
// their objects must outlive this one.
TakeWatch::TakeWatch(const void* instanceTag, ravelto::takes::SharedTakeState& global, Services services)
    : tag_(instanceTag),
      shared_(global),
      nullLink_(nullLinkUnless(services.link)),
      link_(services.link != nullptr ? *services.link : *nullLink_),
      log_(services.log != nullptr ? *services.log : takes::processTakeLog()),
      punchRegistry_(services.punchRegistry != nullptr ? *services.punchRegistry
                                                       : takes::PunchWitnessRegistry::process()),
      punchRegistration_(punchRegistry_, playheadObserver_.punchWitness()),
      ownership_(services.ownership != nullptr ? *services.ownership : takes::TakeOwnership::process()),
      edges_(global, link_, log_),
      detector_(
          instanceTag, global, services.ui != nullptr ? *services.ui : platform::hostUi(), log_,
          services.detectorProcess != nullptr ? *services.detectorProcess : takes::DetectorProcessState::process(),
          ownership_),
      participation_(ownership_, global, instanceTag, *this) {}

// Does not itself call releaseForTeardown; an owner that wants the take passed on or stopped calls
// that first.
TakeWatch::~TakeWatch() = default;

void TakeWatch::prepare() {
    // Allocated once and kept over later prepares, so the pointer observeInput hands on stays the
    // same. The size is 2 * 131072 = 262144 floats, both channels in one block.
    if (!inputHistory_)
        inputHistory_ = std::make_unique<float[]>(2 * kInputHistorySamples);
    inputWitness_.requestReset();
}

void TakeWatch::observeBlock(witnesses::PlayheadSource& playhead, const witnesses::PlayheadInfo& position, int length,
                             std::int64_t nowNs, diagnostics::BreadcrumbRing<512>& crumbs) noexcept {
    playheadObserver_.observe(position, length, nowNs, crumbs);
    recordingEdge_.onBlock(playhead, shared_);
    traceWindows_.onBlock(playhead);
}

// Uses the recording state that recordingEdge_ last saw, so observeBlock has to run earlier in the
// same block for the two to agree. Until prepare() has run, the history pointer passed on is null.
void TakeWatch::observeInput(const float* const* channels, int channelCount, int length, std::int64_t hostPosition,
                             bool hostRecording, bool sendRole) noexcept {
    inputWitness_.process(
        {channels, channelCount, length, hostPosition, hostRecording, recordingEdge_.seenGlobalRecording(), sendRole},
        inputHistory_.get(), shared_);
}

void TakeWatch::observeFrameRate(const witnesses::PlayheadInfo& position, bool cloudLinkOpen) noexcept {
    frameRateWatch_.onBlock(position, cloudLinkOpen);
}

void TakeWatch::tickPlayheadLines(model::Role role) {
    // A negative value means nothing to log. Otherwise bit 2 is the old isRecording, bit 1 the new
    // one and bit 0 isPlaying: 3 is binary 011 and prints "isRecording 0->1, isPlaying=1".
    const std::int32_t change = playheadObserver_.takePendingPlayheadChange();
    if (change >= 0)
        raveltoLogf<128>("PLAYHEAD[%p]: isRecording %d->%d, isPlaying=%d", tag_, (change >> 2) & 1, (change >> 1) & 1,
                         change & 1);

    witnesses::StopEdgeReading edge;
    if (stopEdgeReader_.poll(playheadObserver_.stopEdges(), edge)) {
        const auto& r = edge.record;
        char shortBy[24] = "unmeasured";
        // A number is printed only when the run has at least two blocks, no closing gap and both
        // step values. With stepFrames 512 and advStep 200, shortBy is 312; in other cases the
        // text stays "unmeasured".
        if (r.runBlocks >= 2 && r.gapClosed == 0 && r.stepFrames > 0 && r.advStep != -1)
            std::snprintf(shortBy, sizeof shortBy, "%lld", static_cast<long long>(r.stepFrames - r.advStep));
        const long long blockEnd = r.advFrames > 0 && r.advPos != -1 ? r.advPos + r.advFrames : -1;
        const std::string& take = edges_.currentTakeId();
        // Without a current take the anchor's position belongs to no running take, so it is
        // reported as -1.
        const long long startPos = take.empty() ? -1 : static_cast<long long>(edges_.anchor().timeInSamples);
        // The -1 markers are filtered out before subtracting, since they would otherwise yield a
        // believable distance. A position before the start also gives -1, so the result is -1 or
        // at least 0: 96000 against a start of 48000 gives 48000.
        const long long advRel = (r.advPos == -1 || startPos == -1 || r.advPos < startPos) ? -1 : r.advPos - startPos;
        const bool owner = shared_.recordingOwner.load() == tag_;
        raveltoLogf<640>(
            "STOPEDGE-PH[%p]: advancing run ended — shortBy=%s advPos=%lld advStep=%lld stepFrames=%d advFrames=%d "
            "blockEnd=%lld runBlocks=%u noPos=%u gapClosed=%d closeFlags=%u closePos=%lld startPos=%lld advRel=%lld "
            "take=%s role=%s owner=%d seq=%u missed=%u torn=%d (MEASUREMENT ONLY; -1 = host did not say)",
            tag_, shortBy, static_cast<long long>(r.advPos), static_cast<long long>(r.advStep), r.stepFrames,
            r.advFrames, blockEnd, r.runBlocks, r.noPos, int(r.gapClosed), unsigned(r.closeFlags),
            static_cast<long long>(r.closePos), startPos, advRel, take.empty() ? "-" : take.c_str(),
            model::roleLogTag(role), owner ? 1 : 0, edge.seq, edge.missed, edge.torn ? 1 : 0);
    }

    if (recordingEdge_.takeTransportLogPending()) {
        const auto snapshot = witnesses::readTransportSnapshot(shared_);
        raveltoLogf<256>("TRANSPORT[%p]: samples=%lld time=%.3fs bpm=%.1f", tag_,
                         static_cast<long long>(snapshot.timeInSamples), snapshot.timeInSeconds, snapshot.bpm);
    }
}

// The cursor survives between calls, so each tick goes on where the last one ended. Five lines of
// eight entries make 40 per tick, so a full window of 768 entries takes at least 20 ticks.
void TakeWatch::tickTraceWindow() {
    const std::int32_t count = traceWindows_.takeTraceCount();
    for (int line = 0; line < 5 && takeTraceCursor_ < count; ++line) {
        char text[512];
        int used = std::snprintf(text, sizeof text, "T%d[%03d]:", traceTakeNumber_, takeTraceCursor_);
        // snprintf returns the length it wanted, not what it wrote, so `used` can pass 512. The
        // bounds check stops the loop before `sizeof text - used` would wrap to a huge size; `used
        // > 0` covers an error from the first call.
        for (int n = 0; n < 8 && takeTraceCursor_ < count && used > 0 && used < int(sizeof text); ++n) {
            const auto entry = traceWindows_.takeTraceEntry(takeTraceCursor_++);
            used += std::snprintf(text + used, sizeof text - std::size_t(used), " %lld/%.2f/%c",
                                  static_cast<long long>(entry.position), entry.ppq, traceLetter(entry.flags));
        }
        raveltoLog(text);
    }
    // Moving the cursor to 769 makes the completion line appear once per window; started() sets it
    // back to 0.
    if (takeTraceCursor_ == 768 && count >= 768) {
        raveltoLogf<64>("T%d TRACE: window complete", traceTakeNumber_);
        takeTraceCursor_ = 769;
    }
}

// A block size or sample rate that is zero or negative is replaced by 1024 or 48000, so the punch
// measurement gets positive values. The button rise and tick gap come from the detector's state at
// the time of the call, which may be in the middle of its tick.
takes::PunchContext TakeWatch::punchContext(const TickFacts& facts) const {
    takes::PunchContext c;
    c.nowNs = facts.nowNs;
    c.blockSize = facts.blockSize > 0 ? facts.blockSize : 1024;
    c.sampleRate = facts.sampleRate > 0 ? facts.sampleRate : 48000.0;
    c.isLogic = facts.isLogic;
    c.btnRise = detector_.candidateRecSince();
    c.tickGapAtRise = detector_.tickGapAtRise();
    return c;
}

// The edges may call back into steps_.apply, which needs the facts for its punch context. The
// pointer is cleared afterwards because it refers to the caller's object, which may not outlive
// this call.
void TakeWatch::tickFirstRollCapture(const TickFacts& facts) {
    steps_.facts = &facts;
    edges_.tickFirstRollCapture(steps_);
    steps_.facts = nullptr;
}

void TakeWatch::tickCloudLinkOpened(model::Role role) { edges_.redeliverOnLinkOpen(role == model::Role::Receive); }

takes::RecordDetector::Edge TakeWatch::tickRecord(const TickFacts& facts) {
    // Zero when the rate or block size is unknown, which leaves the window at its 250 ms minimum.
    const double blockNs =
        facts.sampleRate > 0.0 && facts.blockSize > 0 ? 1e9 * double(facts.blockSize) / facts.sampleRate : 0.0;
    // At 48000 Hz, 1024 frames last about 21.3 ms, and three blocks stay below the 250 ms minimum.
    // 8192 frames last about 170.7 ms, so the window grows to 512 ms.
    const std::int64_t window = std::max(kPlayheadEvidenceNs, std::int64_t(3.0 * blockNs));
    evidenceWindowNs_.store(window, std::memory_order_relaxed);
    pureReceiver_.store(facts.detector.role == model::Role::Receive, std::memory_order_relaxed);
    // Read once, so playheadFresh and sinceLastBlockNs describe the same block even if the audio
    // thread delivers another meanwhile. A negative value means there is no block time to measure
    // from.
    const std::int64_t lastBlock = playheadObserver_.lastBlockNs();

    takes::DetectorReading reading;
    reading.playheadRecording = playheadObserver_.playheadRecording();
    reading.playheadFresh = lastBlock >= 0 && facts.nowNs - lastBlock <= window;
    reading.sinceLastBlockNs = lastBlock >= 0 ? facts.nowNs - lastBlock : -1;
    reading.playheadPlaying = playheadObserver_.playheadPlaying();
    reading.playheadPosition = playheadObserver_.playheadPosition();
    reading.audioCallbackCount = facts.audioCallbackCount;
    reading.nowNs = facts.nowNs;
    steps_.facts = &facts;
    const auto edge = detector_.tick(reading, facts.detector, steps_);
    steps_.facts = nullptr;
    return edge;
}

// Answers from state the last tick left behind. A pure receiver or an instance without a recording
// candidate says no, and a button source is enough alone. Otherwise the playhead must report
// recording and its last block must be recent: with a 250 ms window, a block 300 ms old gives
// false.
bool TakeWatch::recordsNow(std::int64_t nowNs) const {
    if (pureReceiver_.load(std::memory_order_relaxed) || !detector_.lastCandidate())
        return false;
    if (detector_.buttonSource())
        return true;
    // The playhead must say so now, from audio callbacks that still come.
    const std::int64_t lastBlock = playheadObserver_.lastBlockNs();
    return playheadObserver_.playheadRecording() && lastBlock >= 0 &&
           nowNs - lastBlock <= evidenceWindowNs_.load(std::memory_order_relaxed);
}

// With null facts the hooks that teardown runs treat the role as not a pure receiver. A handover
// returns false, because the take continues elsewhere and no stop was sent.
bool TakeWatch::releaseForTeardown(std::int64_t nowNs) {
    steps_.facts = nullptr;
    const auto released = ownership_.teardown(shared_, tag_, steps_, nowNs);
    if (released.outcome == takes::TakeOwnership::Outcome::HandedOver)
        takes::logLine<160>(log_, "TAKE-HANDOVER[%p]: removed — the take passes to %p, which records on", tag_,
                            released.heir);
    else if (released.outcome == takes::TakeOwnership::Outcome::Ended)
        takes::logLine<160>(log_,
                            "TAKE-END[%p]: removed while speaking for the take, and no instance records on — "
                            "its stop is sent before the bridge closes",
                            tag_);
    return released.outcome == takes::TakeOwnership::Outcome::Ended;
}

void TakeWatch::printPreRollTrace() {
    std::array<witnesses::TraceEntry, witnesses::TraceWindows::kPreRollEntries> entries{};
    const std::int32_t held = traceWindows_.copyPreRoll(entries);
    char text[512];
    int used = std::snprintf(text, sizeof text, "T%d TRACE-PRE:", traceTakeNumber_);
    // Stopping at 480 keeps the last entry whole: `used` is at most 479, an entry adds up to 23
    // characters, and 502 still fits in 512. Entries beyond that are left out.
    for (std::int32_t i = 0; i < held && used > 0 && used < 480; ++i)
        used += std::snprintf(text + used, sizeof text - std::size_t(used), " %lld/%c",
                              static_cast<long long>(entries[std::size_t(i)].position),
                              traceLetter(entries[std::size_t(i)].flags));
    log_.line(text);
}

// The detector's hooks.

bool TakeWatch::EdgeSteps::pureReceiver() const {
    return facts != nullptr && facts->detector.role == model::Role::Receive;
}

void TakeWatch::EdgeSteps::ownerTick(bool isOwner, bool globalRecording) {
    watch_.edges_.tickHeartbeat(isOwner, globalRecording, pureReceiver());
    watch_.edges_.tickStopResend(globalRecording);
}

// The order matters: beginAnchor prepares the anchor, apply writes the punch into that same object
// by reference, and only then does the start edge go out. anchorPending is read last, so the
// detector gets the state left after sending.
takes::DetectorListener::OwnerStart TakeWatch::EdgeSteps::ownerStart() {
    OwnerStart start;
    start.captured = watch_.edges_.beginAnchor();
    takes::RecordingMeta& anchor = watch_.edges_.anchor();
    const takes::PunchResult r = apply(anchor, std::nullopt);
    watch_.edges_.notePunch(r);

    char punch[24], roll[24], prevPark[24], parked[24], phantomPos[24], held[281];
    positionText(punch, anchor.punchSamples);
    positionText(roll, anchor.rollStartSamples);
    positionText(prevPark, r.prevPark);
    positionText(parked, r.parked);
    positionText(phantomPos, r.phantomPos);
    takes::heldTelemetryText(r, held, sizeof held);
    // Nanoseconds to microseconds. A negative gap is mapped to -1 first, since -1 / 1000 is 0 in
    // integer division and would look like a measured gap of zero.
    const long long gapUs = r.gap < 0 ? -1 : static_cast<long long>(r.gap / 1000);
    const int needed = takes::logLine<1024>(
        watch_.log_,
        "PUNCH: edge — punch=%s roll=%s L=%lld src=%s tol=%lld prevPark=%s parked=%s prevQ=%.3f parkedQ=%.3f "
        "bpm=%.3f wit=%s grid=%s gridFit=%d btnOk=%d ts=%d/%d onRoll=%d gapUs=%lld loop=%d phantom=%d prime=%d "
        "primeGrid=%d primeBtn=%d phantomRoll=%d phantomPos=%s phantomHost=%d%s",
        punch, roll, static_cast<long long>(anchor.countInFrames), anchor.punchSource.c_str(),
        static_cast<long long>(anchor.punchToleranceFrames), prevPark, parked, r.prevQ, r.parkedQ, r.bpm,
        r.witnessIsOther ? "other" : "own", r.gridKind, r.gridFit ? 1 : 0, r.btnOk ? 1 : 0, r.timeSigNum, r.timeSigDen,
        r.onRoll ? 1 : 0, gapUs, r.loop ? 1 : 0, r.phantom, r.prime ? 1 : 0, r.primeGrid ? 1 : 0, r.primeBtn ? 1 : 0,
        r.phantomRoll ? 1 : 0, phantomPos, r.phantomHost ? 1 : 0, held);
    // The buffer holds 1023 characters and a terminator, so a line needing exactly 1024 has
    // already lost one.
    if (needed >= 1024)
        takes::logLine<96>(watch_.log_, "PUNCH: line TRUNCATED — %d chars needed, %d kept", needed, 1023);

    watch_.link_.sendTrackName();
    watch_.edges_.sendRecordingState(true, true, pureReceiver());
    start.anchorPending = watch_.edges_.anchorPending();
    return start;
}

void TakeWatch::EdgeSteps::started(bool isOwner, std::int64_t playheadPosition) {
    if (facts != nullptr && facts->crumbs != nullptr)
        facts->crumbs->record(diagnostics::CrumbKind::RecordStart, diagnostics::CrumbThread::Msg, playheadPosition,
                              isOwner ? 1 : 0);
    // The number rises before the pre-roll is printed, so that line and the window lines carry the
    // same T number. Resetting the cursor also drops any lines of the previous window not yet
    // printed.
    ++watch_.traceTakeNumber_;
    watch_.printPreRollTrace();
    watch_.traceWindows_.armTakeTrace();
    watch_.takeTraceCursor_ = 0;
}

void TakeWatch::EdgeSteps::stopping(bool isOwner, std::int64_t playheadPosition) {
    if (facts != nullptr && facts->crumbs != nullptr)
        facts->crumbs->record(diagnostics::CrumbKind::RecordStop, diagnostics::CrumbThread::Msg, playheadPosition,
                              isOwner ? 1 : 0);
}

bool TakeWatch::EdgeSteps::holdsOpenTake() const { return watch_.edges_.ownTakeOpen(); }

// The re-send is armed after the stop has gone out; ownerTick then drives it on later ticks.
void TakeWatch::EdgeSteps::endTake() {
    watch_.edges_.sendRecordingState(false, true, pureReceiver());
    watch_.edges_.armStopResend();
}

takes::TakeBaton TakeWatch::EdgeSteps::handOff() {
    takes::TakeBaton baton = watch_.edges_.handOff();
    takes::logLine<160>(watch_.log_, "TAKE-HANDOVER[%p]: gives take %s up%s", watch_.tag_, baton.takeId.c_str(),
                        baton.anchorPending ? " (anchor still pending first roll)" : "");
    return baton;
}

// The edges take the baton over before anything is sent, so the message already speaks for the
// adopted take.
void TakeWatch::EdgeSteps::adopt(const takes::TakeBaton& baton) {
    watch_.edges_.adopt(baton);
    takes::logLine<160>(watch_.log_, "TAKE-HANDOVER[%p]: carries take %s on", watch_.tag_, baton.takeId.c_str());
    // Tells the companion at once who speaks for the take now. Not in
    // teardown, where the take passes on again or ends straight away.
    if (facts != nullptr)
        watch_.edges_.sendRecordingState(true, false, pureReceiver());
}

void TakeWatch::EdgeSteps::stopped() { watch_.edges_.clearAnchorPending(); }

// Serves two callers: ownerStart, which passes no position, and the edges' first-roll capture.
// Without facts a default context is used.
takes::PunchResult TakeWatch::EdgeSteps::apply(takes::RecordingMeta& meta, std::optional<std::int64_t> anchorPos) {
    const takes::PunchContext context = facts != nullptr ? watch_.punchContext(*facts) : takes::PunchContext{};
    return takes::applyPunchWitness(meta, anchorPos, watch_.punchRegistry_, watch_.playheadObserver_.punchWitness(),
                                    context);
}

}  // namespace ravelto
