#include "ReplayReport.h"

#include <cstdio>

namespace ravelto {

void PublishedReplayReport::publish(const ReplayReport& report) {
    constexpr auto relaxed = std::memory_order_relaxed;
    const std::uint32_t start = counter.load(relaxed);
    counter.store(start + 1, relaxed);  // odd: being written
    // Release stores: a reader that sees a new field also sees the odd count.
    constexpr auto release = std::memory_order_release;
    generation.store(report.generation, release);
    packets.store(report.packets, release);
    bytes.store(report.bytes, release);
    failed.store(report.failed, release);
    sequenceKnown.store(report.sequenceKnown, release);
    oldestSequence.store(report.oldestSequence, release);
    newestSequence.store(report.newestSequence, release);
    tooOld.store(report.tooOld, release);
    ageMs.store(report.ageMs, release);
    counter.store(start + 2, std::memory_order_release);
}

bool PublishedReplayReport::read(ReplayReport& out, std::uint32_t& sequence, int attempts) const {
    constexpr auto relaxed = std::memory_order_relaxed;
    constexpr auto acquire = std::memory_order_acquire;
    for (int i = 0; i < attempts; ++i) {
        const std::uint32_t before = counter.load(std::memory_order_acquire);
        if ((before & 1u) != 0) continue;
        ReplayReport copy;
        copy.generation = generation.load(acquire);
        copy.packets = packets.load(acquire);
        copy.bytes = bytes.load(acquire);
        copy.failed = failed.load(acquire);
        copy.sequenceKnown = sequenceKnown.load(acquire);
        copy.oldestSequence = oldestSequence.load(acquire);
        copy.newestSequence = newestSequence.load(acquire);
        copy.tooOld = tooOld.load(acquire);
        copy.ageMs = ageMs.load(acquire);
        if (counter.load(relaxed) != before) continue;
        out = copy;
        sequence = before / 2;
        return true;
    }
    return false;
}

bool ReplayReportReader::takeNew(const PublishedReplayReport& published, ReplayReport& out, int attempts) {
    ReplayReport copy;
    std::uint32_t sequence = 0;
    if (!published.read(copy, sequence, attempts) || sequence == lastSequence) return false;
    lastSequence = sequence;
    out = copy;
    return true;
}

std::string replayReportLine(const ReplayReport& report) {
    char line[200];
    if (report.tooOld) {
        std::snprintf(line, sizeof line,
                      "REPLAY-SKIPPED gen=%u: history %.0f s old (> %d s; the companion has forgotten this stem) "
                      "— cleared, not replayed",
                      report.generation, double(report.ageMs) / 1000.0, 300);
    } else {
        std::snprintf(line, sizeof line, "REPLAY-SENT gen=%u packets=%d bytes=%llu oldestSeq=%lld newestSeq=%u%s",
                      report.generation, int(report.packets), static_cast<unsigned long long>(report.bytes),
                      static_cast<long long>(report.oldestSequence), report.newestSequence,
                      report.failed ? " FAILED (socket died; history kept for the next re-dial)" : "");
    }
    return line;
}

}  // namespace ravelto
