/*
 * Turns the shared state and the connection summaries into one line of JSON, without changing
 * either. Recorded runs are first matched with their takes; then each stem is written with its
 * counters, formats and three views of its runs, followed by the connections, the message counts
 * and the totals. Containers are created explicitly as arrays or objects, because a default json
 * value would print as null when nothing was added.
 */
#include "companion-sim/StatsJson.h"

#include <map>
#include <utility>

#include <nlohmann/json.hpp>

#include "companion-sim/TakeStretches.h"

namespace ravelto::companion_sim {

using nlohmann::json;

std::string statsJson(const SimState& state, const std::vector<ConnectionSummary>& connections) {
    const Counters& c = state.counters;
    // Finds a stretch by stem id and by the run's index within that stem, the same index the loop
    // over the runs counts with.
    std::map<std::pair<std::string, std::size_t>, TakeStretch> takeOf;
    for (TakeStretch& stretch : takeStretches(state.recordings, state.takes))
        takeOf.emplace(std::make_pair(stretch.stemId, stretch.run), std::move(stretch));
    json stems = json::array();
    for (const auto& [id, s] : state.stems.stems()) {
        // Host-timeline stretches [start, end) recorded in this stem: as
        // booked ("recRuns", split where the format changes, as the takes are
        // cut) and joined wherever one ends where the next begins
        // ("recordingRuns", the recording bit's spans on the timeline).
        // "recStretches": the booked ones again, with when they arrived and
        // the take each belongs to (TakeStretches.h).
        json recRuns = json::array();
        json recordingRuns = json::array();
        json recStretches = json::array();
        // A stem without recorded runs still gets its three arrays, left empty.
        if (const auto runs = state.recordings.byStem().find(id); runs != state.recordings.byStem().end())
            for (std::size_t i = 0; i < runs->second.size(); ++i) {
                const RecordingRun& run = runs->second[i];
                // at() throws if there is no entry, so takeStretches() has to yield a stretch for
                // each booked run, numbered as in byStem().
                const TakeStretch& stretch = takeOf.at({id, i});
                // Pairs that begin with a string make the JSON library build an object here. The
                // plain {start, end} pairs below have a number first and become two-element
                // arrays.
                recStretches.push_back({{"start", run.start},
                                        {"end", run.end},
                                        {"firstMs", run.firstArrivalMs},
                                        {"lastMs", run.lastArrivalMs},
                                        {"madeByMs", run.madeByMs},
                                        {"followsOn", run.followsOn},
                                        {"take", stretch.takeId},
                                        {"part", stretch.part}});
                recRuns.push_back({run.start, run.end});
                // Compares with the last joined span only, so runs join when they are booked one
                // after the other. Runs [0, 480) and [480, 960) stay two entries in recRuns but
                // become one [0, 960] in recordingRuns; a next run starting at 1000 opens a new
                // span. Element 1 is the span's end, moved forward in place.
                if (!recordingRuns.empty() && recordingRuns.back()[1].get<std::int64_t>() == run.start)
                    recordingRuns.back()[1] = run.end;
                else
                    recordingRuns.push_back({run.start, run.end});
            }
        json formats = json::array();
        // One entry per run of a format, while the sampleRate and channels written with the stem
        // below are single values.
        for (const FormatRun& run : s.formatRuns)
            formats.push_back({{"sampleRate", run.sampleRate},
                               {"channels", run.channels},
                               {"frames", run.frames},
                               {"samples", run.samples},
                               {"firstPosition", run.firstPosition},
                               {"endPosition", run.endPosition},
                               {"positionJumps", run.positionJumps}});
        stems.push_back({
            {"id", id},
            {"frames", s.frames},
            {"samples", s.samples},
            {"bytes", s.bytes},
            {"gaps", s.gaps},
            {"duplicates", s.duplicates},
            {"discarded", s.discarded},
            {"positionJumps", s.positionJumps},
            {"replayed", s.replayed},
            {"recording", s.recording},
            {"unsequenced", s.unsequenced},
            {"late", s.late},
            {"firstSeq", s.firstSequence},
            {"lastSeq", s.lastSequence},
            {"firstPosition", s.firstPosition},
            {"endPosition", s.endPosition},
            {"sampleRate", s.sampleRate},
            {"channels", s.channels},
            {"formats", formats},
            {"formatChangesNotBooked", s.formatChangesNotBooked},
            {"recordingRuns", recordingRuns},
            {"recRuns", recRuns},
            {"recStretches", recStretches},
        });
    }
    json conns = json::array();
    // Keeps the caller's order; Server::printStats() passes closed and open connections together,
    // sorted by id. "open" tells them apart.
    for (const ConnectionSummary& s : connections) {
        conns.push_back({{"id", s.id},
                         {"open", s.open},
                         {"reading", s.reading},
                         {"uid", s.instanceUid},
                         {"bytesIn", s.bytesIn},
                         {"stemFrames", s.stemFrames},
                         {"controlMessages", s.controlMessages},
                         {"role", s.role},
                         {"trackName", s.trackName},
                         {"stemName", s.stemName},
                         {"takeCase", s.takeCase},
                         {"format", s.format},
                         {"hellos", s.hellos},
                         {"badHellos", s.badHellos},
                         {"heartbeats", s.heartbeats},
                         {"badHeartbeats", s.badHeartbeats},
                         {"maxHeartbeatGapMs", s.maxHeartbeatGapMs},
                         {"alive", s.lastAlive}});
    }
    // Keyed by message type, so the object's keys depend on what was received.
    json messages = json::object();
    for (const auto& [type, count] : c.messages)
        messages[type] = count;
    // The library's default object sorts its keys, so the output is alphabetical and not in the
    // order written here. An indent of -1 below keeps the text on one line, which the line-based
    // STATS output needs; line breaks inside strings are escaped. With the default error handler,
    // invalid UTF-8 would make dump() throw.
    const json out = {
        {"t", "stats"},
        {"caps", state.options.caps},
        {"connections", c.connections},
        {"open", state.openConnections},
        {"hellos", c.hellos},
        {"badHellos", c.badHellos},
        {"badHeartbeats", c.badHeartbeats},
        {"badTestimonies", c.badTestimonies},
        {"controlMessages", c.controlMessages},
        {"messages", messages},
        {"badJson", c.badJson},
        {"badHeaders", {{"AUC", c.badAucHeaders}, {"AUS", c.badAusHeaders}}},
        {"resyncBytes", c.resyncBytes},
        {"bytesIn", c.bytesIn},
        {"stemFrames", state.stems.acceptedFrames()},
        {"wavFormatChanges", c.wavFormatChanges},
        {"stems", stems},
        {"takes", state.takes.toJson()},
        {"recProblems", state.takes.problems()},
        {"recWithoutTakeId", state.takes.withoutTakeId()},
        {"conns", conns},
    };
    // Stem ids and uids come from the network: replace invalid UTF-8.
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace ravelto::companion_sim
