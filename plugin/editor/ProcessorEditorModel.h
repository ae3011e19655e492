#pragma once

// The editor's view of a real instance. It reads single-word atomics and the
// identity's text cells, never waits for the audio thread, and holds the
// instance's lifetime token: once the instance has begun its teardown it
// answers from its last reading and changes nothing.

#include <atomic>
#include <memory>

#include "editor/model/EditorModel.h"

namespace ravelto::processor {
class RaveltoProcessor;
}

namespace ravelto::editor {

using processor::RaveltoProcessor;

class ProcessorEditorModel final : public ravelto::editor::EditorModel {
public:
    explicit ProcessorEditorModel(RaveltoProcessor& instance);

    ravelto::editor::InstanceFacts facts() override;
    ravelto::editor::TakeFacts takeFacts() override;
    std::int64_t sourceDirectoryVersion() override;
    ravelto::editor::SourceChoices sourceDirectory() override;
    void setSubscription(const std::string& uid) override;
    void setStemName(const std::string& name) override;
    void setMasterRecord(bool on) override;
    std::string connectWithInput(const std::string& text) override;

private:
    bool alive() const { return aliveToken_ != nullptr && aliveToken_->load(); }

    RaveltoProcessor& p_;
    std::shared_ptr<std::atomic<bool>> aliveToken_;
    ravelto::editor::InstanceFacts lastFacts_;
    ravelto::editor::TakeFacts lastTake_;
    ravelto::editor::SourceChoices lastDirectory_;
};

}  // namespace ravelto::editor
