#include "editor/ProcessorEditorModel.h"

#include "processor/PluginProcessor.h"

namespace ravelto::editor {

using namespace ravelto::editor;

ProcessorEditorModel::ProcessorEditorModel(RaveltoProcessor& instance)
    : p(instance), aliveToken(instance.getAliveToken()) {}

InstanceFacts ProcessorEditorModel::facts() {
    if (!alive())
        return lastFacts;
    InstanceFacts f;
    f.onMasterBus = p.onMasterBus.load();
    f.roleUser = p.roleUser.load();
    f.roleSource = p.roleSource.load();
    f.masterRecord = p.masterRecord.load();
    f.stemName = p.identity.chosenStemName();
    f.trackName = p.identity.trackName();
    f.serverHost = p.session.serverHost();
    f.sessionCode = p.identity.sessionCode();
    f.subscribedSourceUid = p.subscribedSourceUid;
    f.inputLevel = p.inputLevel.load();
    f.bypassed = p.bypass != nullptr && p.bypass->get();
    // Queued: still active, that is not yet played past its last sample.
    std::int32_t queued = 0;
    for (const auto& file : p.receivePlayer.files().files())
        if (file->active.load(std::memory_order_relaxed))
            ++queued;
    f.queuedFiles = queued;
    f.appLinked = p.session.appLinked();
    lastFacts = f;
    return f;
}

TakeFacts ProcessorEditorModel::takeFacts() {
    if (!alive())
        return lastTake;
    TakeFacts t;
    t.takeCase = p.currentTakeCase();
    t.liveScriptState = p.session.liveScriptState();
    const auto& global = processor::getGlobalPluginState();
    t.recording = global.recording.load();
    t.takeTruthSaid = global.takeTruthSaid.load();
    lastTake = t;
    return t;
}

std::int64_t ProcessorEditorModel::sourceDirectoryVersion() {
    if (!alive())
        return lastDirectory.version;
    return p.getSourceDirectory().version();
}

SourceDirectory ProcessorEditorModel::sourceDirectory() {
    if (!alive())
        return lastDirectory;
    // The version is read before the copy: a list replaced in between only
    // makes the editor copy it once more on its next tick.
    SourceDirectory directory;
    directory.version = p.getSourceDirectory().version();
    for (const auto& source : p.getSourceDirectory().copy())
        directory.entries.push_back({source.uid, source.user, source.name, source.online});
    lastDirectory = directory;
    return directory;
}

void ProcessorEditorModel::setSubscription(const std::string& uid) {
    if (!alive() || p.subscribedSourceUid == uid)
        return;
    p.setSubscription(uid);  // tells the companion ("sub" / "unsub")
    p.session.markHelloDirty();
}

void ProcessorEditorModel::setStemName(const std::string& name) {
    if (!alive() || p.identity.chosenStemName() == name)
        return;
    p.identity.setChosenStemName(name);
    p.session.markHelloDirty();
}

void ProcessorEditorModel::setMasterRecord(bool on) {
    if (!alive())
        return;
    if (p.masterRecord.exchange(on) != on)
        p.session.markHelloDirty();
}

std::string ProcessorEditorModel::connectWithInput(const std::string& text) {
    if (!alive())
        return text;
    const std::string code = p.parseSessionInput(text);
    p.setSessionCode(code);
    // Clears the companion link and has the cloud link re-opened for the code.
    p.session.sessionShared(p.session.serverHost(), p.session.serverPort());
    return code;
}

}  // namespace ravelto::editor
