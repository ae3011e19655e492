/*
 * Handles the companion's side of one connection. received() feeds socket bytes to the receiver,
 * which calls back with control messages, stem frames and framing errors. Control messages are
 * JSON sorted by their "t" field, then checked, counted and printed; stem frames go to the stem,
 * recording and WAV bookkeeping in SimState, which is shared, while the members here describe this
 * connection alone. Nothing here touches the socket: send() queues into outbox, and stepScript()
 * sets reading and closeRequested for the code that owns the descriptor.
 */
#include "companion-sim/Connection.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "bridge/FrameBuilders.h"
#include "bridge/WireFormat.h"
#include "companion-sim/SessionChecks.h"
#include "companion-sim/TestimonyChecks.h"

namespace ravelto::companion_sim {

namespace wire = ravelto::wire;
using nlohmann::json;

// Replaces control characters so that received text can't break a report into extra lines. The
// unsigned cast matters where char is signed: UTF-8 bytes such as 0xC3 would be negative there and
// be replaced too.
std::string printable(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return out;
}

// A null plan means no script, and stepScript() then has nothing to do. The state is held by
// reference and must outlive the connection.
Connection::Connection(int connectionId, int socketFd, SimState& simState, const Script* plan)
    : id(connectionId), fd(socketFd), state_(simState), script_(plan) {}

void Connection::received(const std::uint8_t* data, std::size_t length) {
    bytesIn += length;
    state_.counters.bytesIn += length;
    receiver_.feed(data, length, *this);
}

void Connection::send(const std::vector<std::uint8_t>& frame) {
    outbox.insert(outbox.end(), frame.begin(), frame.end());
}

// Returns the peer's uid with the configured caps, wrapped as an AUC frame behind whatever is
// already queued.
void Connection::answerHello(const std::string& uid) {
    json ack = {{"t", "ack"}, {"of", "hello"}, {"uid", uid}, {"caps", state_.options.caps}};
    std::vector<std::uint8_t> frame;
    wire::appendAucFrame(frame, ack.dump());
    send(frame);
}

void Connection::onControl(std::string_view text) {
    ++controlMessages;
    ++state_.counters.controlMessages;
    if (state_.options.echoControl)
        state_.out.line("AUC conn=" + std::to_string(id) + " " + printable(text));
    // The last argument turns exceptions off, so broken text comes back as a discarded value.
    // Valid JSON that is not an object, such as [1], is counted as bad as well.
    const json message = json::parse(text.begin(), text.end(), nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
        ++state_.counters.badJson;
        return;
    }
    const auto t = message.find("t");
    // A missing or non-string "t" becomes the empty type, which is still counted under that key.
    const std::string type = t != message.end() && t->is_string() ? t->get<std::string>() : "";
    ++state_.counters.messages[type];
    if (type == "heartbeat")
        noteHeartbeat(message);
    if (type == "rec" || type == "rec-anchor")
        for (const std::string& problem : state_.takes.note(id, type, message, state_.nowMs()))
            state_.out.line("REC-PROBLEM conn=" + std::to_string(id) + " " + printable(problem));
    if (type == "testimony")
        noteTestimony(message);
    if (type != "hello")
        return;
    // Has to run before the HELLO line, which prints the role set there; its problem lines
    // therefore come out first.
    noteHello(message);

    const auto uidIt = message.find("instanceUid");
    const std::string uid = uidIt != message.end() && uidIt->is_string() ? uidIt->get<std::string>() : "";
    // Lets a script's wait-hello pass. A hello with problems still gets here and is answered.
    helloSeen = true;
    instanceUid = uid;
    ++state_.counters.hellos;
    state_.out.line("HELLO conn=" + std::to_string(id) + " uid=" + printable(uid) + " role=" + printable(role));
    answerHello(uid);
}

void Connection::onStem(const wire::StemView& stem) {
    StemFrameInfo info;
    info.stemId = std::string(stem.stemId);
    info.sampleRate = stem.sampleRate;
    info.frames = stem.frames;
    info.channels = stem.channels;
    info.hostPosition = stem.hostPosition;
    info.sequenceWord = stem.sequenceWord;
    info.bytes = stem.frameLength;
    // Whether frames went missing right before this one (or it is one that
    // went missing, late): then nobody knows whether the recording bit went
    // off in between.
    std::uint64_t gapsBefore = 0, lateBefore = 0;
    // The counts must be read before record() updates them. A stem not seen before starts from
    // zero.
    if (const auto known = state_.stems.stems().find(info.stemId); known != state_.stems.stems().end()) {
        gapsBefore = known->second.gaps;
        lateBefore = known->second.late;
    }
    if (!state_.stems.record(info))
        return;  // a duplicate, discarded
    // at() relies on record() having entered the stem.
    const StemStats& booked = state_.stems.stems().at(info.stemId);
    RecordingFrame frame;
    frame.recording = (info.sequenceWord & wire::kSeqRecording) != 0;
    // Without the flag the position field means nothing, and -1 says so to the recording tracker.
    frame.hostPosition = (info.sequenceWord & wire::kSeqHasPosition) != 0 ? info.hostPosition : -1;
    frame.sampleRate = stem.sampleRate;
    frame.channels = stem.channels;
    frame.frames = stem.frames;
    frame.sampleBytes = stem.sampleBytes;
    frame.arrivalMs = state_.nowMs();
    // If gaps was 2 before record() and is 3 now, frames were lost just ahead of this one.
    frame.afterSkip = booked.gaps > gapsBefore || booked.late > lateBefore;
    // Taken before note(), since the report depends on comparing open and closed around that call.
    // The last run in the list is then the one that just started or stopped, and its matching edge
    // is printed.
    const bool wasRecording = state_.recordings.isOpen(info.stemId);
    state_.recordings.note(info.stemId, frame);
    if (wasRecording != state_.recordings.isOpen(info.stemId)) {
        const RecordingRun& run = state_.recordings.byStem().at(info.stemId).back();
        state_.out.line(std::string(wasRecording ? "REC-STOP" : "REC-START") + " stem=" + printable(info.stemId) +
                        " at=" + std::to_string(wasRecording ? run.end : run.start));
    }
    ++stemFrames;
    if (state_.wav) {
        // Four bytes per sample: 960 frames of 2 channels make 7680. The cast comes first so that
        // the product is computed as size_t.
        const std::size_t sampleBytes = std::size_t(4) * stem.frames * stem.channels;
        if (!state_.wav->append(info.stemId, stem.sampleRate, stem.channels, stem.sampleBytes, sampleBytes))
            ++state_.counters.wavFormatChanges;
    }
}

void Connection::onBadHeader(wire::BadHeader kind) {
    if (kind == wire::BadHeader::Auc)
        ++state_.counters.badAucHeaders;
    else
        ++state_.counters.badAusHeaders;
}

void Connection::onResync(std::size_t bytes) { state_.counters.resyncBytes += bytes; }

void Connection::noteHello(const json& hello) {
    ++hellos;
    // Missing and non-string values both read as empty, so a later hello without a field clears
    // what an earlier one set.
    const auto text = [&hello](const char* key) {
        const auto it = hello.find(key);
        return it != hello.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    role = text("role");
    trackName = text("trackName");
    stemName = text("stemName");
    takeCase = text("takeCase");
    format = text("format");
    for (const std::string& problem : checkHello(hello)) {
        // Counts problems, not messages: one hello with three problems adds three.
        ++badHellos;
        ++state_.counters.badHellos;
        state_.out.line("HELLO-PROBLEM conn=" + std::to_string(id) + " " + printable(problem));
    }
}

void Connection::noteHeartbeat(const json& heartbeat) {
    const auto now = Clock::now();
    // The first heartbeat has nothing to be measured against. Arrivals at 0, 1000 and 3500 ms
    // leave a maximum gap of 2500.
    if (heartbeats > 0) {
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastHeartbeat).count();
        if (gap > maxHeartbeatGapMs)
            maxHeartbeatGapMs = gap;
    }
    lastHeartbeat = now;
    ++heartbeats;
    const auto alive = heartbeat.find("alive");
    // True only for a literal true; a missing field or a string counts as not alive.
    lastAlive = alive != heartbeat.end() && alive->is_boolean() && alive->get<bool>();
    for (const std::string& problem : checkHeartbeat(heartbeat)) {
        ++badHeartbeats;
        ++state_.counters.badHeartbeats;
        state_.out.line("HEARTBEAT-PROBLEM conn=" + std::to_string(id) + " " + printable(problem));
    }
}

// The plug-in's playback evidence: printed, checked, and remembered for the
// script's wait-testimony.
void Connection::noteTestimony(const json& testimony) {
    const auto text = [&testimony](const char* key) {
        const auto it = testimony.find(key);
        return it != testimony.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string event = text("event"), file = text("file");
    // Kept unfiltered as event, one space, file, because wait-testimony compares the whole string
    // for equality.
    testimonies.push_back(event + " " + file);
    std::string line =
        "TESTIMONY conn=" + std::to_string(id) + " event=" + printable(event) + " file=" + printable(file);
    // Tests for presence rather than type, so a start that is not a string still shows up, with an
    // empty value.
    if (testimony.contains("start"))
        line += " start=" + printable(text("start"));
    if (testimony.contains("at"))
        line += " at=" + printable(text("at"));
    state_.out.line(line);
    for (const std::string& problem : checkTestimony(testimony)) {
        ++state_.counters.badTestimonies;
        state_.out.line("TESTIMONY-PROBLEM conn=" + std::to_string(id) + " " + printable(problem));
    }
}

// Runs actions until one has to wait and returns when to call again. The maximum time means no
// timer is needed: a wait for a hello or testimony can pass only on a call made after that message
// arrives.
Connection::Clock::time_point Connection::stepScript(Clock::time_point now) {
    if (script_ == nullptr)
        return Clock::time_point::max();
    using Kind = ScriptAction::Kind;
    // A close ends the loop, so actions behind it never run, and SCRIPT-DONE is then not printed
    // either.
    while (scriptIndex_ < script_->actions.size() && !closeRequested) {
        const ScriptAction& action = script_->actions[scriptIndex_];
        if (action.kind == Kind::WaitHello && !helloSeen)
            return Clock::time_point::max();
        // Testimonies are not used up, so one that came before the script reached this step
        // counts, and one can satisfy several waits.
        if (action.kind == Kind::WaitTestimony &&
            std::find(testimonies.begin(), testimonies.end(), action.testimony) == testimonies.end())
            return Clock::time_point::max();
        if (action.kind == Kind::Sleep) {
            // A default time point marks a sleep not yet begun. The end is fixed on the first
            // visit, or every call would push it back: 250 ms begun at 1000 ends at 1250 even if
            // called at 1100. Clearing it afterwards readies the next sleep.
            if (sleepUntil_ == Clock::time_point{})
                sleepUntil_ = now + std::chrono::milliseconds(action.sleepMs);
            if (now < sleepUntil_)
                return sleepUntil_;
            sleepUntil_ = {};
        }
        switch (action.kind) {
            case Kind::Send:
                send(action.bytes);
                break;
            case Kind::Stall:
                reading = false;
                break;
            case Kind::Resume:
                reading = true;
                break;
            case Kind::Close:
                closeRequested = true;
                break;
            // These were settled above, so only the index moves on.
            case Kind::WaitHello:
            case Kind::WaitTestimony:
            case Kind::Sleep:
                break;
        }
        ++scriptIndex_;
    }
    // Announced once, although later calls get here again; an empty script is done on its first
    // call.
    if (scriptIndex_ >= script_->actions.size() && !scriptDoneAnnounced_) {
        scriptDoneAnnounced_ = true;
        state_.out.line("SCRIPT-DONE conn=" + std::to_string(id));
    }
    return Clock::time_point::max();
}

}  // namespace ravelto::companion_sim
