/*
 * Passes replay results between threads and words them for the log. publish stores a report in the
 * cell, read copies it out with its sequence number, and takeNew compares that number with the
 * last one taken to tell whether there is something new to log.
 */
#include "bridge/ReplayReport.h"

#include <cstdio>

namespace ravelto::bridge {

void PublishedReplayReport::publish(const ReplayReport& report) noexcept { cell_.publish(report); }

bool PublishedReplayReport::read(ReplayReport& out, std::uint32_t& sequence, int attempts) const noexcept {
    for (int i = 0; i < attempts; ++i) {
        ReplayReport copy;
        std::uint64_t version = 0;
        // Each try reads into a local copy, so a failed one never disturbs the caller's `out`.
        if (!cell_.tryRead(copy, version))
            continue;
        out = copy;
        sequence = static_cast<std::uint32_t>(version);
        return true;
    }
    return false;
}

bool ReplayReportReader::takeNew(const PublishedReplayReport& published, ReplayReport& out, int attempts) {
    ReplayReport copy;
    std::uint32_t sequence = 0;
    // Before the first publication the sequence is 0, equal to the initial lastSequence_, so
    // nothing is returned. A move from 3 to 5 between calls yields one report.
    if (!published.read(copy, sequence, attempts) || sequence == lastSequence_)
        return false;
    lastSequence_ = sequence;
    out = copy;
    return true;
}

std::string replayReportLine(const ReplayReport& report) {
    char line[200];
    // The order sets precedence: too old wins over declined or unanswered, and `failed` shows only
    // on the sent line.
    if (report.tooOld) {
        std::snprintf(line, sizeof line,
                      "REPLAY-SKIPPED gen=%u: history %.0f s old (> %d s; the companion has forgotten this stem) "
                      "— cleared, not replayed",
                      report.generation, double(report.ageMs) / 1000.0, 300);
    } else if (report.declined || report.unanswered) {
        std::snprintf(line, sizeof line, "REPLAY-SKIPPED gen=%u: %s — history not replayed", report.generation,
                      report.declined ? "the companion did not promise stemSeq on this connection"
                                      : "no answer to the hello in time");
    } else {
        std::snprintf(line, sizeof line, "REPLAY-SENT gen=%u packets=%d bytes=%llu oldestSeq=%lld newestSeq=%u%s",
                      report.generation, int(report.packets), static_cast<unsigned long long>(report.bytes),
                      static_cast<long long>(report.oldestSequence), report.newestSequence,
                      report.failed ? " FAILED (socket died; history kept for the next re-dial)" : "");
    }
    return line;
}

}  // namespace ravelto::bridge
