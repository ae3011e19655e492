#pragma once

// The editor's view of a real instance. It reads single-word atomics and the
// identity's text cells, never waits for the audio thread, and uses the
// instance only inside its lifetime gate: once the instance has begun its
// teardown it answers from its last reading and changes nothing.

#include <memory>

#include "editor/model/EditorModel.h"
#include "instance/LifetimeGate.h"

namespace ravelto::instance {

class Instance;

class InstanceEditorModel final : public editor::EditorModel {
public:
    explicit InstanceEditorModel(Instance& instance);

    editor::InstanceFacts facts() override;
    editor::TakeFacts takeFacts() override;
    std::int64_t sourceDirectoryVersion() override;
    editor::SourceChoices sourceDirectory() override;
    void setSubscription(const std::string& uid) override;
    void setStemName(const std::string& name) override;
    void setMasterRecord(bool on) override;
    std::string connectWithInput(const std::string& text) override;

private:
    Instance& p_;
    std::shared_ptr<LifetimeGate> gate_;
    editor::InstanceFacts lastFacts_;
    editor::TakeFacts lastTake_;
    editor::SourceChoices lastDirectory_;
};

}  // namespace ravelto::instance
