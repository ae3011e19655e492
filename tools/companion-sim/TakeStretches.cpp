#include "companion-sim/TakeStretches.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>

namespace ravelto::companion_sim {

namespace {

// Rule 2: the started take whose start edge arrived nearest to when the
// stretch began, among those that could have been recording then; nothing
// when none could.
const TakeRecord* takeByEdges(const RecordingRun& run, const TakeBook& takes) {
    const TakeRecord* best = nullptr;
    long long bestDistance = std::numeric_limits<long long>::max();
    for (const TakeRecord& take : takes.takes()) {
        if (!take.startSeen || take.startMs > run.lastArrivalMs + kEdgeSlackMs)
            continue;
        if (take.stops > 0 && take.stopMs < run.madeByMs - kEdgeSlackMs)
            continue;
        const long long distance =
            take.startMs > run.madeByMs ? take.startMs - run.madeByMs : run.madeByMs - take.startMs;
        if (distance < bestDistance) {
            best = &take;
            bestDistance = distance;
        }
    }
    return best;
}

struct Entry {
    TakeStretch stretch;
    const RecordingRun* run = nullptr;
    std::size_t root = 0;  // the entry whose take this one shares (itself, unless it follows on)
};

}  // namespace

std::vector<TakeStretch> takeStretches(const RecordingRuns& runs, const TakeBook& takes) {
    std::vector<Entry> entries;
    for (const auto& [stem, list] : runs.byStem())
        for (std::size_t i = 0; i < list.size(); ++i) {
            Entry entry;
            entry.stretch.stemId = stem;
            entry.stretch.run = i;
            entry.run = &list[i];
            entry.root = list[i].followsOn && i > 0 ? entries.back().root : entries.size();
            entries.push_back(std::move(entry));
        }

    // Rule 2 for each stretch that starts a chain; the rest wait for rule 3.
    std::vector<std::size_t> unnamed;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].root != i)
            continue;
        if (const TakeRecord* take = takeByEdges(*entries[i].run, takes)) {
            entries[i].stretch.takeId = take->takeId;
            entries[i].stretch.named = true;
        } else {
            unnamed.push_back(i);
        }
    }

    // Rule 3: stretches that were arriving at the same time, on any stem, are
    // one take; a stretch that began after all of them had ended starts the
    // next. Names a plug-in already used as a take id are skipped.
    std::sort(unnamed.begin(), unnamed.end(),
              [&](std::size_t a, std::size_t b) { return entries[a].run->madeByMs < entries[b].run->madeByMs; });
    std::set<std::string> used;
    for (const TakeRecord& take : takes.takes())
        used.insert(take.takeId);
    int counter = 0;
    std::string name;
    long long groupEnd = std::numeric_limits<long long>::min();
    for (const std::size_t i : unnamed) {
        const RecordingRun& run = *entries[i].run;
        if (name.empty() || run.madeByMs > groupEnd) {
            do
                name = "take" + std::to_string(++counter);
            while (used.count(name) != 0);
            groupEnd = run.lastArrivalMs;
        }
        groupEnd = std::max(groupEnd, run.lastArrivalMs);
        entries[i].stretch.takeId = name;
    }

    // Rule 1, then each take's parts on each stem, in order of arrival (the
    // order a stem's runs were booked in).
    std::map<std::pair<std::string, std::string>, int> counts;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        TakeStretch& stretch = entries[i].stretch;
        if (entries[i].root != i) {
            stretch.takeId = entries[entries[i].root].stretch.takeId;
            stretch.named = entries[entries[i].root].stretch.named;
        }
        stretch.part = ++counts[{stretch.takeId, stretch.stemId}];
    }
    // Takes in the order their audio began.
    std::map<std::string, long long> began;
    for (const Entry& entry : entries) {
        const auto [it, fresh] = began.emplace(entry.stretch.takeId, entry.run->madeByMs);
        if (!fresh)
            it->second = std::min(it->second, entry.run->madeByMs);
    }
    std::vector<TakeStretch> out;
    out.reserve(entries.size());
    for (Entry& entry : entries) {
        entry.stretch.parts = counts[{entry.stretch.takeId, entry.stretch.stemId}];
        out.push_back(std::move(entry.stretch));
    }
    std::stable_sort(out.begin(), out.end(), [&](const TakeStretch& a, const TakeStretch& b) {
        const long long beganA = began.at(a.takeId), beganB = began.at(b.takeId);
        if (beganA != beganB)
            return beganA < beganB;
        if (a.takeId != b.takeId)
            return a.takeId < b.takeId;
        if (a.stemId != b.stemId)
            return a.stemId < b.stemId;
        return a.part < b.part;
    });
    return out;
}

}  // namespace ravelto::companion_sim
