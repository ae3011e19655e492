// The instance as its saved state sees it: what a save writes, and applying
// a restore plan in one go on the message thread.

#include <mutex>

#include "diagnostics/DebugLog.h"
#include "processor/PluginProcessor.h"
#include "state/SlotClaim.h"

namespace ravelto::processor {

ravelto::state::SavedState RaveltoProcessor::SavedStateHost::currentState() {
    ravelto::state::SavedState s;
    s.monitorLevel = p.receivePlayer.getMonitorLevel();
    s.sessionCode = p.identity.sessionCode();
    s.trackName = p.identity.trackName();
    s.serverHost = p.session.serverHost();
    s.serverPort = p.session.serverPort();
    s.sessionFolder = p.identity.sessionFolder();
    s.receiveSlot = p.receiveSlot;
    s.roleUser = p.roleUser.load();
    s.roleSource = p.roleSource.load();
    s.instanceUid = p.identity.uid();
    s.subscribedSourceUid = p.subscribedSourceUid;
    s.stemName = p.identity.chosenStemName();
    s.masterRecord = p.masterRecord.load();
    return s;
}

ravelto::state::RestoreTarget RaveltoProcessor::SavedStateHost::restoreTarget() {
    ravelto::state::RestoreTarget t;
    t.instance = &p;
    t.live = p.stemStreamer.hasStreamed() || p.stateRestored;
    t.hostTrackNameSeen = p.identity.hostHasNamedTrack();
    t.trackName = p.identity.trackName();
    t.onMasterBus = p.onMasterBus.load();
    t.roleUser = p.roleUser.load();
    t.roleSource = p.roleSource.load();
    t.masterRecord = p.masterRecord.load();
    return t;
}

void RaveltoProcessor::SavedStateHost::applyRestore(const ravelto::state::RestorePlan& plan) {
    p.receivePlayer.setMonitorLevel(plan.monitorLevel);
    if (plan.replaceTrackName)
        p.identity.restoreTrackName(plan.trackName);
    p.session.restoreServer(plan.serverHost, plan.serverPort);
    {
        auto& global = getGlobalPluginState();
        std::lock_guard lock(global.mutex);
        p.receiveSlot = ravelto::state::claimSavedSlotLocked(global, plan.savedSlot, &p, p.receiveSlot);
    }
    p.roleUser.exchange(plan.roleUser);
    p.roleSource.exchange(plan.roleSource);
    p.masterRecord.exchange(plan.masterRecord);
    if (plan.roleRestored)
        p.roleRestored = true;
    if (plan.hiddenReceiveRestored)
        p.hiddenReceiveRestored = true;
    p.identity.restoreUid(plan.instanceUid.empty() ? freshUuidHex() : plan.instanceUid);
    p.subscribedSourceUid = plan.subscribedSourceUid;
    p.identity.setChosenStemName(plan.stemName);
    p.stateRestored = true;
    p.session.markHelloDirty();
}

void RaveltoProcessor::SavedStateHost::log(const std::string& line) { raveltoLog(line.c_str()); }

}  // namespace ravelto::processor
