/*
 * Copies the processor's live state into plain value structs for the editor and carries the
 * editor's edits back. Each call asks alive() first; once that is false, readers answer from the
 * copy their last good call stored and setters do nothing. The subscription, stem name and master
 * record setters mark the session's hello dirty only when the value really changes, while
 * connectWithInput stores a parsed code and then re-shares the session.
 */
#include "editor/ProcessorEditorModel.h"

#include "processor/PluginProcessor.h"

namespace ravelto::editor {

using namespace ravelto::editor;

// Holding a share of the token lets alive() be asked without touching p_.
ProcessorEditorModel::ProcessorEditorModel(RaveltoProcessor& instance)
    : p_(instance), aliveToken_(instance.getAliveToken()) {}

InstanceFacts ProcessorEditorModel::facts() {
    if (!alive())
        return lastFacts_;
    InstanceFacts f;
    f.onMasterBus = p_.onMasterBus_.load();
    f.roleUser = p_.roleUser_.load();
    f.roleSource = p_.roleSource_.load();
    f.masterRecord = p_.masterRecord_.load();
    f.stemName = p_.identity_.chosenStemName();
    f.trackName = p_.identity_.trackName();
    f.serverHost = p_.session_.serverHost();
    f.sessionCode = p_.identity_.sessionCode();
    f.subscribedSourceUid = p_.subscribedSourceUid_;
    f.inputLevel = p_.inputLevel_.load();
    f.bypassed = p_.bypass_ != nullptr && p_.bypass_->get();
    // Queued: still active, that is not yet played past its last sample.
    std::int32_t queued = 0;
    for (const auto& file : p_.receivePlayer_.files().files())
        if (file->active.load(std::memory_order_relaxed))
            ++queued;
    f.queuedFiles = queued;
    f.appLinked = p_.session_.appLinked();
    lastFacts_ = f;
    return f;
}

TakeFacts ProcessorEditorModel::takeFacts() {
    if (!alive())
        return lastTake_;
    TakeFacts t;
    t.takeCase = p_.currentTakeCase();
    t.liveScriptState = p_.session_.liveScriptState();
    const auto& global = processor::getGlobalPluginState();
    t.recording = global.recording.load();
    t.takeTruthSaid = global.takeTruthSaid.load();
    lastTake_ = t;
    return t;
}

std::int64_t ProcessorEditorModel::sourceDirectoryVersion() {
    // This is the version of the list that sourceDirectory() returns from now on, so the two still
    // agree.
    if (!alive())
        return lastDirectory_.version;
    return p_.getSourceDirectory().version();
}

SourceChoices ProcessorEditorModel::sourceDirectory() {
    if (!alive())
        return lastDirectory_;
    // The version is read before the copy: a list replaced in between only
    // makes the editor copy it once more on its next tick.
    SourceChoices directory;
    // Say version 4 is read and list 5 arrives before the copy: the new entries carry 4, the next
    // poll sees 5 and copies again. The reverse order could label old entries 5 and leave them
    // showing.
    directory.version = p_.getSourceDirectory().version();
    for (const auto& source : p_.getSourceDirectory().copy())
        directory.entries.push_back({source.uid, source.user, source.name, source.online});
    lastDirectory_ = directory;
    return directory;
}

void ProcessorEditorModel::setSubscription(const std::string& uid) {
    if (!alive() || p_.subscribedSourceUid_ == uid)
        return;
    p_.setSubscription(uid);  // tells the companion ("sub" / "unsub")
    p_.session_.markHelloDirty();
}

void ProcessorEditorModel::setStemName(const std::string& name) {
    if (!alive() || p_.identity_.chosenStemName() == name)
        return;
    p_.identity_.setChosenStemName(name);
    p_.session_.markHelloDirty();
}

void ProcessorEditorModel::setMasterRecord(bool on) {
    if (!alive())
        return;
    // One atomic step stores the new value and yields the old one, so setting true over true marks
    // nothing.
    if (p_.masterRecord_.exchange(on) != on)
        p_.session_.markHelloDirty();
}

std::string ProcessorEditorModel::connectWithInput(const std::string& text) {
    if (!alive())
        return text;
    // The caller gets the parsed code back, not the typed text. It must be stored before the link
    // is re-opened below; host and port stay as they are.
    const std::string code = p_.parseSessionInput(text);
    p_.setSessionCode(code);
    // Clears the companion link and has the cloud link re-opened for the code.
    p_.session_.sessionShared(p_.session_.serverHost(), p_.session_.serverPort());
    return code;
}

}  // namespace ravelto::editor
