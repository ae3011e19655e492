// The instance as its saved state sees it: what a save writes, and applying
// a restore plan in one go on the message thread.

#include <mutex>

#include "diagnostics/DebugLog.h"
#include "instance/Instance.h"
#include "registry/SlotClaim.h"

namespace ravelto::instance {

// What a save writes: the chosen settings, and who the instance is.
ravelto::state::SavedState Instance::SavedStateHost::currentState() {
    const SettingsValue chosen = p_.settings();
    ravelto::state::SavedState s;
    s.monitorLevel = chosen.monitorLevel;
    s.sessionCode = chosen.sessionCode;
    s.trackName = chosen.trackName;
    s.serverHost = chosen.serverHost;
    s.serverPort = chosen.serverPort;
    s.sessionFolder = p_.identity_.sessionFolder();
    s.receiveSlot = p_.receiveSlot_;
    s.roleUser = model::roleNumber(chosen.roleUser);
    s.roleSource = chosen.roleSource;
    s.instanceUid = p_.identity_.uid();
    s.subscribedSourceUid = chosen.subscribedSource;
    s.stemName = chosen.stemName;
    s.masterRecord = chosen.masterRecord;
    return s;
}

ravelto::state::RestoreTarget Instance::SavedStateHost::restoreTarget() {
    const SettingsValue chosen = p_.settings();
    ravelto::state::RestoreTarget t;
    t.instance = &p_;
    t.live = p_.stemStreamer_.hasStreamed() || p_.stateRestored_;
    t.hostTrackNameSeen = p_.identity_.hostHasNamedTrack();
    t.trackName = chosen.trackName;
    t.onMasterBus = p_.onMasterBus_.load();
    t.roleUser = chosen.roleUser;
    t.roleSource = chosen.roleSource;
    t.masterRecord = chosen.masterRecord;
    return t;
}

void Instance::SavedStateHost::applyRestore(const ravelto::state::RestorePlan& plan) {
    p_.receivePlayer_.setMonitorLevel(plan.monitorLevel);
    if (plan.replaceTrackName)
        p_.identity_.restoreTrackName(plan.trackName);
    p_.session_.restoreServer(plan.serverHost, plan.serverPort);
    p_.claimSavedReceiveSlot(plan.savedSlot);
    if (plan.roleRestored)
        p_.roleRestored_ = true;
    if (plan.hiddenReceiveRestored)
        p_.hiddenReceiveRestored_ = true;
    p_.identity_.restoreUid(plan.instanceUid.empty() ? p_.host_.freshUuidHex() : plan.instanceUid);
    p_.identity_.setChosenStemName(plan.stemName);
    p_.stateRestored_ = true;
    // Last, as one change: it marks the hello for sending.
    p_.settings_.restore(plan.roleUser, plan.roleSource, plan.masterRecord, plan.subscribedSourceUid);
}

void Instance::SavedStateHost::log(const std::string& line) { raveltoLog(line.c_str()); }

}  // namespace ravelto::instance

namespace ravelto::instance {

void Instance::claimSavedReceiveSlot(std::int32_t savedSlot) {
    auto& live = registry::instanceRegistry();
    std::lock_guard lock(live.mutex);
    receiveSlot_ = registry::claimSavedSlotLocked(live, savedSlot, registryKey_, receiveSlot_);
}

}  // namespace ravelto::instance
