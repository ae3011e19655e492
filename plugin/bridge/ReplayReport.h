#pragma once

// What the last replay after a redial did, published by the reactor thread and
// read by the message thread without locks, through a seqlock cell: a reader
// racing the reactor sees the stamp change and simply retries.

#include <cstdint>
#include <string>

#include "realtime/SeqlockCell.h"

namespace ravelto::bridge {

struct ReplayReport {
    std::uint32_t generation = 0;
    std::int32_t packets = 0;
    std::uint64_t bytes = 0;
    bool failed = false;
    bool sequenceKnown = false;
    std::int64_t oldestSequence = -1;  // -1: no entry had a readable sequence word
    std::uint32_t newestSequence = 0;
    bool tooOld = false;      // the history was cleared unsent
    std::int64_t ageMs = 0;   // age of the history when it was too old
    bool declined = false;    // the companion answered the hello without stemSeq
    bool unanswered = false;  // no answer to the hello within the wait
};

class PublishedReplayReport {
public:
    // The reactor thread (one writer at a time); never waits.
    void publish(const ReplayReport& report) noexcept;

    // Any thread. Copies a consistent report; false, with `out` and
    // `sequence` untouched, when none was consistent within `attempts`
    // tries. `sequence` is the publication count; 0 means nothing has been
    // published yet.
    bool read(ReplayReport& out, std::uint32_t& sequence, int attempts = 16) const noexcept;

private:
    realtime::SeqlockCell<ReplayReport> cell_;
};

// Hands the message thread each publication once, for its log line.
class ReplayReportReader {
public:
    // True, with the report, when a publication newer than the last one
    // taken is readable; false when there is nothing new (or no consistent
    // copy within `attempts` tries: the next call tries again).
    bool takeNew(const PublishedReplayReport& published, ReplayReport& out, int attempts = 16);

private:
    std::uint32_t lastSequence_ = 0;  // publications taken so far
};

// The tick's line for a report: "REPLAY-SENT ..." or "REPLAY-SKIPPED ...".
std::string replayReportLine(const ReplayReport& report);

}  // namespace ravelto::bridge
