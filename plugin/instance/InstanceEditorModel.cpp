/*
 * Answers the editor's questions about one instance and passes its changes on, each call running
 * its work inside the instance's lifetime gate. The readers build a fresh struct in the gate,
 * store it as the last reading and return that stored copy, so a closed gate yields the previous
 * answer, or default values if nothing was read yet. The setters do nothing once the gate is
 * closed. The gate's mutex is not recursive, so work passed to it must not enter the same gate
 * again.
 */
#include "instance/InstanceEditorModel.h"

#include "instance/Instance.h"
#include "takes/SharedTakeState.h"

namespace ravelto::instance {

// The shared gate stays valid after the instance is destroyed, but p_ does not, so p_ may be
// touched only inside the gate.
InstanceEditorModel::InstanceEditorModel(Instance& instance) : p_(instance), gate_(instance.lifetime()) {}

editor::InstanceFacts InstanceEditorModel::facts() {
    gate_->runWhileOpen([this] {
        const SettingsValue chosen = p_.settings();
        editor::InstanceFacts f;
        f.onMasterBus = p_.isOnMasterBus();
        f.roleUser = chosen.roleUser;
        f.roleSource = chosen.roleSource;
        f.masterRecord = chosen.masterRecord;
        f.stemName = chosen.stemName;
        f.trackName = chosen.trackName;
        f.serverHost = chosen.serverHost;
        f.sessionCode = chosen.sessionCode;
        f.subscribedSourceUid = chosen.subscribedSource;
        f.inputLevel = p_.getInputLevel();
        f.bypassed = p_.bypassed();
        f.queuedFiles = p_.queuedFiles();
        f.appLinked = p_.session().appLinked();
        lastFacts_ = f;
    });
    return lastFacts_;
}

editor::TakeFacts InstanceEditorModel::takeFacts() {
    gate_->runWhileOpen([this] {
        editor::TakeFacts t;
        // More than a read: it advances the take case tracker and writes the log line when the
        // case has just been decided.
        t.takeCase = p_.currentTakeCase();
        t.liveScriptState = p_.session().liveScriptState();
        const auto& shared = takes::sharedTakeState();
        t.recording = shared.recording.load();
        t.takeTruthSaid = shared.takeTruthSaid.load();
        lastTake_ = t;
    });
    return lastTake_;
}

std::int64_t InstanceEditorModel::sourceDirectoryVersion() {
    // Once closed, this repeats the version of the last copied list, so a caller comparing the two
    // sees no change.
    std::int64_t version = lastDirectory_.version;
    gate_->runWhileOpen([&] { version = p_.getSourceDirectory().version(); });
    return version;
}

editor::SourceChoices InstanceEditorModel::sourceDirectory() {
    gate_->runWhileOpen([this] {
        // The version is read before the copy: a list replaced in between only
        // makes the editor copy it once more on its next tick.
        editor::SourceChoices directory;
        // If the list goes from version 7 to 8 after this read, the new entries are stored as 7
        // and the next check sees 8. Read after the copy, the version could label old entries 8,
        // and they would stay.
        directory.version = p_.getSourceDirectory().version();
        for (const auto& source : p_.getSourceDirectory().copy())
            directory.entries.push_back({source.uid, source.user, source.name, source.online});
        lastDirectory_ = directory;
    });
    return lastDirectory_;
}

void InstanceEditorModel::setSubscription(const std::string& uid) {
    gate_->runWhileOpen([&] {
        // Leaves only the lambda; choosing the same source again sends the companion no second
        // message.
        if (p_.getSubscribedSource() == uid)
            return;
        p_.setSubscription(uid);  // tells the companion ("sub" / "unsub")
    });
}

void InstanceEditorModel::setStemName(const std::string& name) {
    gate_->runWhileOpen([&] { p_.setChosenStemName(name); });
}

void InstanceEditorModel::setMasterRecord(bool on) {
    gate_->runWhileOpen([&] { p_.setMasterRecord(on); });
}

std::string InstanceEditorModel::connectWithInput(const std::string& text) {
    // Stays the caller's text, unparsed, if the gate is closed; otherwise it becomes the parsed
    // code now in use.
    std::string code = text;
    gate_->runWhileOpen([&] { code = p_.connectWithInput(text); });
    return code;
}

}  // namespace ravelto::instance
