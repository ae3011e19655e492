#pragma once

// The plug-in window: a fixed 300-pixel panel that shows whether the
// companion is linked, the session, what this track does, the input level
// and the take, with one role-dependent control and, behind "Advanced", the
// session code field. It reads and changes the instance only through an
// EditorModel, on the message thread, re-reading everything on its 33 ms
// tick and on every paint.

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "editor/RVLookAndFeel.h"
#include "editor/model/EditorModel.h"
#include "editor/model/EditorRules.h"

namespace ravelto::editor {

class RaveltoEditor : public juce::AudioProcessorEditor, private juce::Timer {
public:
    struct Options {
        // The millisecond counter of the take clock.
        std::function<std::uint32_t()> millis;
        // Off for the screenshot tool, which steps the tick itself.
        bool startTimer = true;
    };

    RaveltoEditor(juce::AudioProcessor& instance, std::unique_ptr<ravelto::editor::EditorModel> model, Options options);
    RaveltoEditor(juce::AudioProcessor& instance, std::unique_ptr<ravelto::editor::EditorModel> model);
    ~RaveltoEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    void syncSourcePicker();
    void syncStemNameField();
    void syncMasterRecordToggle();

    // One step of the 33 ms tick (the timer calls it; the screenshot tool and
    // the tests call it directly).
    void tick();
    // The meter jumps to the current input level instead of easing towards it.
    void settleMeter();

    bool isAdvancedExpanded() const { return advancedExpanded_; }
    const std::string& currentElapsedText() const { return elapsedText_; }
    juce::ComboBox& getSourcePicker() { return sourcePicker_; }
    juce::TextEditor& getStemNameField() { return stemNameField_; }
    juce::ToggleButton& getMasterRecordSwitch() { return masterRecordSwitch_; }
    juce::TextEditor& getSessionCodeField() { return sessionCodeField_; }
    juce::TextButton& getConnectButton() { return connectButton_; }
    juce::TextButton& getAdvancedButton() { return advancedButton_; }

private:
    void timerCallback() override { tick(); }
    void applyLayout();
    void commitStemName();
    void connect();
    void advancedClicked();
    void sourceChosen();

    void paintHeader(juce::Graphics& g, const ravelto::editor::InstanceFacts& facts);
    void paintMainCard(juce::Graphics& g, const ravelto::editor::InstanceFacts& facts,
                       const ravelto::editor::SourceChoices& directory, bool recording);
    void paintMeter(juce::Graphics& g, float inputLevel);
    void paintTakeCard(juce::Graphics& g, const ravelto::editor::TakeCard& card, float y);
    void paintFooter(juce::Graphics& g, const ravelto::editor::InstanceFacts& facts,
                     const ravelto::editor::SourceChoices& directory);

    std::unique_ptr<ravelto::editor::EditorModel> model_;
    Options options_;
    RVLookAndFeel lookAndFeel_;

    juce::ComboBox sourcePicker_;
    juce::TextEditor stemNameField_;
    juce::ToggleButton masterRecordSwitch_;
    juce::TextEditor sessionCodeField_;
    juce::TextButton connectButton_;
    juce::TextButton advancedButton_;

    bool advancedExpanded_ = false;
    std::string lastSessionCodeText_;
    std::int64_t sourceListVersion_ = -1;
    float meterLevel_ = 0.0f;
    float pulseAngle_ = 0.0f;
    bool takeClockRunning_ = false;
    std::uint32_t takeStartMs_ = 0;
    std::string elapsedText_;
    std::string stemHint_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RaveltoEditor)
};

}  // namespace ravelto::editor
