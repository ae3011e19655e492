/*
 * Keeps a list of live feed pointers, picks from it the punch witness an edge should use, and
 * completes a take's metadata from that choice. A Registration puts its feed in the list for its
 * own lifetime; choose and earliestRecordingRise walk the list and skip witnesses that are not
 * fresh. applyPunchWitness runs the sequence: choose, classify, adjust by the earliest recording
 * rise, then write to the metadata.
 */
#include "takes/watch/PunchWitnessRegistry.h"

#include <algorithm>

namespace ravelto::takes {
namespace {
constexpr std::int64_t kLaterParkNs = 50'000'000;
}

PunchWitnessRegistry& PunchWitnessRegistry::process() {
    static PunchWitnessRegistry registry;  // never destroyed before the instances: first use is theirs
    return registry;
}

PunchWitnessRegistry::Registration::Registration(PunchWitnessRegistry& r, const witnesses::PunchWitnessFeed& f)
    : registry_(r), feed_(&f) {
    std::lock_guard lock(registry_.mutex_);
    registry_.feeds_.push_back(feed_);
}

PunchWitnessRegistry::Registration::~Registration() {
    std::lock_guard lock(registry_.mutex_);
    // Removes every entry equal to this pointer, so a feed should have one registration at a time.
    // The feed must outlive its registration, because the walks dereference listed pointers.
    std::erase(registry_.feeds_, feed_);
}

std::size_t PunchWitnessRegistry::size() {
    std::lock_guard lock(mutex_);
    return feeds_.size();
}

PunchWitnessRegistry::Choice PunchWitnessRegistry::choose(const witnesses::PunchWitnessFeed& own, std::int64_t nowNs) {
    Choice choice;
    (void)own.read(choice.witness);
    const bool ownFresh = witnessFresh(choice.witness, nowNs);
    std::optional<witnesses::PunchWitness> best;
    {
        std::lock_guard lock(mutex_);
        for (const witnesses::PunchWitnessFeed* feed : feeds_) {
            if (feed == &own)
                continue;
            witnesses::PunchWitness w;
            (void)feed->read(w);
            if (!witnessFresh(w, nowNs))
                continue;
            // The strict comparison keeps the feed registered first when two parked at the same
            // time.
            if (!best || w.lastParkTime > best->lastParkTime)
                best = w;
        }
    }
    if (!best)
        return choice;
    if (ownFresh) {
        // With an own park at 1,000,000,000 ns, another at 1,050,000,000 still loses and one at
        // 1,050,000,001 wins.
        if (best->lastParkTime > choice.witness.lastParkTime + kLaterParkNs) {
            choice.witness = *best;
            choice.other = true;
        }
    } else if (best->lastParkTime > 0) {
        // A stale own witness needs no 50 ms margin, but a park time of zero or less never
        // replaces it.
        choice.witness = *best;
        choice.other = true;
    }
    return choice;
}

std::optional<std::int64_t> PunchWitnessRegistry::earliestRecordingRise(std::int64_t nowNs) {
    std::optional<std::int64_t> earliest;
    std::lock_guard lock(mutex_);
    for (const witnesses::PunchWitnessFeed* feed : feeds_) {
        witnesses::PunchWitness w;
        if (!feed->read(w) || !witnessFresh(w, nowNs) || !w.recordingNow ||
            w.recordRisePos == witnesses::PunchWitness::kNoPosition)
            continue;
        if (!earliest || w.recordRisePos < *earliest)
            earliest = w.recordRisePos;
    }
    return earliest;
}

PunchResult applyPunchWitness(RecordingMeta& meta, std::optional<std::int64_t> anchorPos,
                              PunchWitnessRegistry& registry, const witnesses::PunchWitnessFeed& own,
                              const PunchContext& context) {
    const auto choice = registry.choose(own, context.nowNs);
    PunchResult result = classifyPunch(choice.witness, context, anchorPos);
    result.witnessIsOther = choice.other;
    if (const auto rise = registry.earliestRecordingRise(context.nowNs))
        applyHostRecordingFlag(result, *rise);
    // Comes last so that the metadata receives the result after the recording-rise adjustment.
    applyPunchResult(meta, result);
    return result;
}

}  // namespace ravelto::takes
