#pragma once

// Every live punch witness of the process. The instance that speaks a take's
// edges is not always the one whose track saw the transport move, so the
// owner may take another instance's witness when its own is stale or an
// other one parked later.
//
// Threads: registration and choice on the message thread, under the mutex
// (which protects the list only; each witness is copied whole through its
// own seqlock, never waiting on the audio thread that writes it).

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "takes/watch/PunchClassifier.h"
#include "takes/watch/RecordingMeta.h"
#include "takes/witnesses/PunchWitnessFeed.h"

namespace ravelto::takes {

class PunchWitnessRegistry {
public:
    static PunchWitnessRegistry& process();

    // Lists a witness for as long as it lives.
    class Registration {
    public:
        Registration(PunchWitnessRegistry& registry, const witnesses::PunchWitnessFeed& feed);
        ~Registration();
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;

    private:
        PunchWitnessRegistry& registry_;
        const witnesses::PunchWitnessFeed* feed_;
    };

    struct Choice {
        witnesses::PunchWitness witness;
        bool other = false;  // another instance's witness was taken
    };
    // Own when fresh, unless another fresh one parked more than 50 ms later
    // (and latest of all); when own is stale, the fresh one that parked last;
    // own when no other is fresh.
    Choice choose(const witnesses::PunchWitnessFeed& own, std::int64_t nowNs);

    // The first sample the host says it recorded in the stretch it records
    // now, the earliest over every fresh witness; nothing when no host
    // playhead reports recording.
    std::optional<std::int64_t> earliestRecordingRise(std::int64_t nowNs);

    std::size_t size();

private:
    std::mutex mutex_;
    std::vector<const witnesses::PunchWitnessFeed*> feeds_;
};

// Completes `meta` in place from the chosen witness; the result is kept by
// the caller for its lines.
PunchResult applyPunchWitness(RecordingMeta& meta, std::optional<std::int64_t> anchorPos,
                              PunchWitnessRegistry& registry, const witnesses::PunchWitnessFeed& own,
                              const PunchContext& context);

}  // namespace ravelto::takes
