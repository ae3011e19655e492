#pragma once

// Which instance speaks for the take being recorded, and how that passes
// from one instance to another.
//
// A take belongs to the host, not to one track: while any instance still
// records it, it stays one take under one id. When the instance that speaks
// for it (the owner) stops recording while others record on (its host
// stopped calling it, it runs bypassed, or it is removed from its track),
// the take is handed to one of them with everything needed to carry it on:
// its id, its anchor, whether the anchor still waits for the first roll.
// Only when no other instance records does the owner's stop end the take.
//
// Every change of owner or of the process-wide recording flag made by a
// start edge, a stop edge or a teardown happens under one mutex, so no
// instance can ever win the owner while the flag is down, nor see a take
// half handed over. The audio threads only read the flag; they never take
// the mutex. Teardown may run on a host thread of its own (LV2 through
// JUCE's wrapper), so the mutex is what orders it against the ticks.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "takes/SharedTakeState.h"
#include "takes/watch/EdgeBodies.h"
#include "takes/watch/RecordingMeta.h"

namespace ravelto::takes {

// A take handed from one instance to another.
struct TakeBaton {
    std::string takeId;
    RecordingMeta anchor;
    bool anchorPending = false;
    std::int32_t anchorTransportSeq = 0;
    std::uint64_t inputWitnessBaseline = 0;
    bool inputWitnessArmed = false;
    // The anchor revision already sent, for its re-delivery.
    std::optional<EdgeJson> lastAnchorEdge;
    std::string lastAnchorSessionCode;
    std::int64_t lastAnchorTimeMs = 0;
};

class TakeOwnership {
public:
    // The process's, over the process-wide take state.
    static TakeOwnership& process();

    // One instance that may carry a take on.
    class Participant {
    public:
        virtual ~Participant() = default;
        // Records the take right now, on evidence that is still coming in,
        // and may speak for it (it is no pure receiver). Called under the
        // ownership mutex from any instance's tick or teardown.
        virtual bool recordsNow(std::int64_t nowNs) const = 0;
    };

    // Lists an instance as a possible heir for as long as it lives.
    class Registration {
    public:
        Registration(TakeOwnership& ownership, ravelto::takes::SharedTakeState& state, const void* tag,
                     const Participant& participant);
        ~Registration();
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;

    private:
        TakeOwnership& ownership_;
        ravelto::takes::SharedTakeState& state_;
        const void* tag_;
    };

    // What the owner does with its take when it lets go of it.
    class OwnerSide {
    public:
        virtual ~OwnerSide() = default;
        // Sends the take's stop (the take ends here).
        virtual void endTake() = 0;
        // Gives the take up to an heir: this instance no longer speaks for it.
        virtual TakeBaton handOff() = 0;
        // Takes a take handed to this instance (teardown before its tick
        // collected it).
        virtual void adopt(const TakeBaton& baton) = 0;
    };

    struct Start {
        bool rose = false;   // the flag was down: a new take, a fresh capture election
        bool owner = false;  // this instance owns the take (won it now or already did)
    };
    // A start edge: raises the recording flag and, when `mayOwn` and nobody
    // owns the take, makes `self` its owner.
    Start start(ravelto::takes::SharedTakeState& state, const void* self, bool mayOwn);

    enum class Outcome { NotOwner, HandedOver, Ended };
    struct Release {
        Outcome outcome = Outcome::NotOwner;
        const void* heir = nullptr;  // HandedOver: the new owner
    };
    // A stop edge of `self`. The owner hands the take to a participant that
    // records now, or ends it (endTake, then the capture flag, the recording
    // flag and the owner are cleared). A non-owner changes nothing, except
    // that a flag nobody owns is lowered.
    Release stop(ravelto::takes::SharedTakeState& state, const void* self, OwnerSide& side, std::int64_t nowNs);
    // The same for an instance being destroyed, which collects a take handed
    // to it first. A non-owner changes nothing.
    Release teardown(ravelto::takes::SharedTakeState& state, const void* self, OwnerSide& side, std::int64_t nowNs);

    // The tick of an owner: the take handed to it, once.
    std::optional<TakeBaton> collect(ravelto::takes::SharedTakeState& state, const void* self);

    // Tests: called with the mutex held, between lowering the recording flag
    // and clearing the owner when a take ends.
    void setPauseForTests(std::function<void()> pause) { pause_ = std::move(pause); }

private:
    struct Entry {
        ravelto::takes::SharedTakeState* state;
        const void* tag;
        const Participant* participant;
    };
    struct PendingBaton {
        ravelto::takes::SharedTakeState* state;
        const void* heir;
        TakeBaton baton;
    };

    Release release(ravelto::takes::SharedTakeState& state, const void* self, OwnerSide& side, std::int64_t nowNs,
                    bool stopEdge);
    const void* heirFor(ravelto::takes::SharedTakeState& state, const void* self, std::int64_t nowNs) const;
    void endLocked(ravelto::takes::SharedTakeState& state);
    std::optional<TakeBaton> takeBatonLocked(ravelto::takes::SharedTakeState& state, const void* heir);

    std::mutex mutex_;
    std::vector<Entry> participants_;
    std::vector<PendingBaton> batons_;
    std::function<void()> pause_;
};

}  // namespace ravelto::takes
