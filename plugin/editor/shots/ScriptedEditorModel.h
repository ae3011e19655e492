#pragma once

// An editor model whose facts are set by hand, for the screenshot tool and
// the editor's tests. It records what the editor asks it to change.

#include <string>
#include <vector>

#include "editor/model/EditorModel.h"

namespace ravelto::editor {

class ScriptedEditorModel final : public EditorModel {
public:
    InstanceFacts instance;
    TakeFacts take;
    SourceChoices directory;
    std::vector<std::string> subscriptions;
    std::vector<std::string> connectInputs;
    int helloDirtyMarks = 0;

    InstanceFacts facts() override { return instance; }
    TakeFacts takeFacts() override { return take; }
    std::int64_t sourceDirectoryVersion() override { return directory.version; }
    SourceChoices sourceDirectory() override { return directory; }
    void setSubscription(const std::string& uid) override {
        subscriptions.push_back(uid);
        instance.subscribedSourceUid = uid;
    }
    void setStemName(const std::string& name) override {
        if (instance.stemName != name) {
            instance.stemName = name;
            ++helloDirtyMarks;
        }
    }
    void setMasterRecord(bool on) override {
        if (instance.masterRecord != on) {
            instance.masterRecord = on;
            ++helloDirtyMarks;
        }
    }
    std::string connectWithInput(const std::string& text) override {
        connectInputs.push_back(text);
        const std::string code = text.substr(0, text.find('@'));
        instance.sessionCode = code;
        instance.appLinked = false;
        return code;
    }
};

}  // namespace ravelto::editor
