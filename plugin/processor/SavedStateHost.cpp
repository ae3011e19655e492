// The instance as its saved state sees it: what a save writes, and applying
// a restore plan in one go on the message thread.

#include <mutex>

#include "diagnostics/DebugLog.h"
#include "processor/PluginProcessor.h"
#include "state/SlotClaim.h"

namespace ravelto::processor {

// Gathers each value from the part that owns it. The atomics are loaded one by one, so the result
// is not a single locked snapshot.
ravelto::state::SavedState RaveltoProcessor::SavedStateHost::currentState() {
    ravelto::state::SavedState s;
    s.monitorLevel = p_.receivePlayer_.getMonitorLevel();
    s.sessionCode = p_.identity_.sessionCode();
    s.trackName = p_.identity_.trackName();
    s.serverHost = p_.session_.serverHost();
    s.serverPort = p_.session_.serverPort();
    s.sessionFolder = p_.identity_.sessionFolder();
    s.receiveSlot = p_.receiveSlot_;
    s.roleUser = ravelto::model::roleNumber(p_.roleUser_.load());
    s.roleSource = p_.roleSource_.load();
    s.instanceUid = p_.identity_.uid();
    s.subscribedSourceUid = p_.subscribedSourceUid_;
    s.stemName = p_.identity_.chosenStemName();
    s.masterRecord = p_.masterRecord_.load();
    return s;
}

ravelto::state::RestoreTarget RaveltoProcessor::SavedStateHost::restoreTarget() {
    ravelto::state::RestoreTarget t;
    t.instance = &p_;
    // True once the instance has streamed or taken a restore. applyRestore sets the second flag,
    // so a later restore finds the instance live.
    t.live = p_.stemStreamer_.hasStreamed() || p_.stateRestored_;
    t.hostTrackNameSeen = p_.identity_.hostHasNamedTrack();
    t.trackName = p_.identity_.trackName();
    t.onMasterBus = p_.onMasterBus_.load();
    t.roleUser = p_.roleUser_.load();
    t.roleSource = p_.roleSource_.load();
    t.masterRecord = p_.masterRecord_.load();
    return t;
}

void RaveltoProcessor::SavedStateHost::applyRestore(const ravelto::state::RestorePlan& plan) {
    p_.receivePlayer_.setMonitorLevel(plan.monitorLevel);
    // Without this flag the current track name stays; most other fields are overwritten whatever
    // the plan holds.
    if (plan.replaceTrackName)
        p_.identity_.restoreTrackName(plan.trackName);
    p_.session_.restoreServer(plan.serverHost, plan.serverPort);
    {
        // The global mutex is held only for the claim, which is given the slot held now as well as
        // the saved one. The braces release it before the rest of the restore runs.
        auto& global = getGlobalPluginState();
        std::lock_guard lock(global.mutex);
        p_.receiveSlot_ = ravelto::state::claimSavedSlotLocked(global, plan.savedSlot, &p_, p_.receiveSlot_);
    }
    p_.roleUser_.exchange(plan.roleUser);
    p_.roleSource_.exchange(plan.roleSource);
    p_.masterRecord_.exchange(plan.masterRecord);
    // These two flags are only raised here: a later plan without them does not clear what an
    // earlier one set.
    if (plan.roleRestored)
        p_.roleRestored_ = true;
    if (plan.hiddenReceiveRestored)
        p_.hiddenReceiveRestored_ = true;
    // A plan without an id gets a fresh one, so the empty string is never restored as the id.
    p_.identity_.restoreUid(plan.instanceUid.empty() ? freshUuidHex() : plan.instanceUid);
    p_.subscribedSourceUid_ = plan.subscribedSourceUid;
    p_.identity_.setChosenStemName(plan.stemName);
    p_.stateRestored_ = true;
    // Comes last, so a hello built afterwards reads the restored values.
    p_.session_.markHelloDirty();
}

void RaveltoProcessor::SavedStateHost::log(const std::string& line) { raveltoLog(line.c_str()); }

}  // namespace ravelto::processor
