/*
 * Keeps the owner, the recording flag and the batons in step by changing them under one mutex. A
 * start raises the flag and may elect an owner; a stop or teardown by the owner either leaves a
 * baton for another recording instance or ends the take. The heir becomes owner at once and
 * fetches the baton later through collect, or in release if it lets go before that.
 */
#include "takes/watch/TakeOwnership.h"

#include <algorithm>

#include "takes/witnesses/GlobalRecordingEdge.h"

namespace ravelto::takes {

TakeOwnership& TakeOwnership::process() {
    static TakeOwnership ownership;  // first used by the instances, so it outlives them
    return ownership;
}

TakeOwnership::Registration::Registration(TakeOwnership& ownership, ravelto::takes::SharedTakeState& state,
                                          const void* tag, const Participant& participant)
    : ownership_(ownership), state_(state), tag_(tag) {
    std::lock_guard lock(ownership_.mutex_);
    // Only the participant's address is stored, so it must outlive this registration. The order of
    // registration also decides which heir is asked first.
    ownership_.participants_.push_back({&state_, tag_, &participant});
}

TakeOwnership::Registration::~Registration() {
    std::lock_guard lock(ownership_.mutex_);
    std::erase_if(ownership_.participants_, [&](const Entry& e) { return e.state == &state_ && e.tag == tag_; });
    // A take handed to an instance that is gone can never be collected.
    std::erase_if(ownership_.batons_, [&](const PendingBaton& b) { return b.state == &state_ && b.heir == tag_; });
}

TakeOwnership::Start TakeOwnership::start(ravelto::takes::SharedTakeState& state, const void* self, bool mayOwn) {
    std::lock_guard lock(mutex_);
    Start result;
    result.rose = witnesses::raiseGlobalRecording(state);
    if (mayOwn) {
        const void* expected = nullptr;
        // Succeeds only when there is no owner. If `self` already owns the take the exchange
        // fails, yet the load below still reports it as owner.
        state.recordingOwner.compare_exchange_strong(expected, self);
    }
    result.owner = state.recordingOwner.load() == self;
    return result;
}

// Picks the first registered instance on the same state that records now, skipping `self`; null
// means the take has nobody to go to.
const void* TakeOwnership::heirFor(ravelto::takes::SharedTakeState& state, const void* self, std::int64_t nowNs) const {
    for (const Entry& e : participants_)
        if (e.state == &state && e.tag != self && e.participant->recordsNow(nowNs))
            return e.tag;
    return nullptr;
}

// The caller holds mutex_, which is not recursive, so the pause hook must not call back into a
// method that locks it.
void TakeOwnership::endLocked(ravelto::takes::SharedTakeState& state) {
    std::erase_if(batons_, [&](const PendingBaton& b) { return b.state == &state; });
    state.transportCaptured.exchange(false);
    // The flag first: an owner without the flag would never hear its take.
    state.recording.exchange(false);
    if (pause_)
        pause_();
    state.recordingOwner.exchange(nullptr);
}

std::optional<TakeBaton> TakeOwnership::takeBatonLocked(ravelto::takes::SharedTakeState& state, const void* heir) {
    const auto it = std::find_if(batons_.begin(), batons_.end(),
                                 [&](const PendingBaton& b) { return b.state == &state && b.heir == heir; });
    if (it == batons_.end())
        return std::nullopt;
    TakeBaton baton = std::move(it->baton);
    batons_.erase(it);
    return baton;
}

// The OwnerSide calls run with the mutex held, so they must not re-enter this object.
TakeOwnership::Release TakeOwnership::release(ravelto::takes::SharedTakeState& state, const void* self, OwnerSide& side,
                                              std::int64_t nowNs, bool stopEdge) {
    std::lock_guard lock(mutex_);
    Release result;
    if (state.recordingOwner.load() != self) {
        // Only the owner speaks the stop; a take nobody owns any more ends
        // with the stop edge of whoever saw it end.
        if (stopEdge && state.recordingOwner.load() == nullptr) {
            state.transportCaptured.exchange(false);
            state.recording.exchange(false);
        }
        return result;
    }
    // An heir that stops before collecting must adopt first; otherwise the hand-off or stop below
    // would work from whatever take it held earlier.
    if (auto handed = takeBatonLocked(state, self))
        side.adopt(*handed);
    if (const void* heir = heirFor(state, self, nowNs); heir != nullptr) {
        // One take at a time: a baton nobody collected is replaced.
        std::erase_if(batons_, [&](const PendingBaton& b) { return b.state == &state; });
        batons_.push_back({&state, heir, side.handOff()});
        // Ownership passes directly from one instance to the other, and the recording flag stays
        // up throughout.
        state.recordingOwner.store(heir);
        result.outcome = Outcome::HandedOver;
        result.heir = heir;
        return result;
    }
    // The stop is sent while flag and owner are still set. A start arriving meanwhile waits for
    // the mutex, then finds the flag down and begins a new take.
    side.endTake();
    endLocked(state);
    result.outcome = Outcome::Ended;
    return result;
}

TakeOwnership::Release TakeOwnership::stop(ravelto::takes::SharedTakeState& state, const void* self, OwnerSide& side,
                                           std::int64_t nowNs) {
    return release(state, self, side, nowNs, true);
}

TakeOwnership::Release TakeOwnership::teardown(ravelto::takes::SharedTakeState& state, const void* self,
                                               OwnerSide& side, std::int64_t nowNs) {
    return release(state, self, side, nowNs, false);
}

std::optional<TakeBaton> TakeOwnership::collect(ravelto::takes::SharedTakeState& state, const void* self) {
    std::lock_guard lock(mutex_);
    if (state.recordingOwner.load() != self)
        return std::nullopt;
    // The baton is removed as it is returned, so a second call gives nothing.
    return takeBatonLocked(state, self);
}

}  // namespace ravelto::takes
