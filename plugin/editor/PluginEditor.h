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

    bool isAdvancedExpanded() const { return advancedExpanded; }
    const std::string& currentElapsedText() const { return elapsedText; }
    juce::ComboBox& getSourcePicker() { return sourcePicker; }
    juce::TextEditor& getStemNameField() { return stemNameField; }
    juce::ToggleButton& getMasterRecordSwitch() { return masterRecordSwitch; }
    juce::TextEditor& getSessionCodeField() { return sessionCodeField; }
    juce::TextButton& getConnectButton() { return connectButton; }
    juce::TextButton& getAdvancedButton() { return advancedButton; }

private:
    void timerCallback() override { tick(); }
    void applyLayout();
    void commitStemName();
    void connect();
    void advancedClicked();
    void sourceChosen();

    void paintHeader(juce::Graphics& g, const ravelto::editor::InstanceFacts& facts);
    void paintMainCard(juce::Graphics& g, const ravelto::editor::InstanceFacts& facts,
                       const ravelto::editor::SourceDirectory& directory, bool recording);
    void paintMeter(juce::Graphics& g, float inputLevel);
    void paintTakeCard(juce::Graphics& g, const ravelto::editor::TakeCard& card, float y);
    void paintFooter(juce::Graphics& g, const ravelto::editor::InstanceFacts& facts,
                     const ravelto::editor::SourceDirectory& directory);

    std::unique_ptr<ravelto::editor::EditorModel> model;
    Options options;
    RVLookAndFeel lookAndFeel;

    juce::ComboBox sourcePicker;
    juce::TextEditor stemNameField;
    juce::ToggleButton masterRecordSwitch;
    juce::TextEditor sessionCodeField;
    juce::TextButton connectButton;
    juce::TextButton advancedButton;

    bool advancedExpanded = false;
    std::string lastSessionCodeText;
    std::int64_t sourceListVersion = -1;
    float meterLevel = 0.0f;
    float pulseAngle = 0.0f;
    bool takeClockRunning = false;
    std::uint32_t takeStartMs = 0;
    std::string elapsedText;
    std::string stemHint;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RaveltoEditor)
};

}  // namespace ravelto::editor
