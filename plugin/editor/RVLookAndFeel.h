#pragma once

// How the editor's controls are drawn: a few styles picked by each control's
// component ID ("primary", "segment", "disclosure" buttons, "switch"
// toggles), rounded fields and combo boxes, the palette of RVColours and the
// fonts of RVFonts.

#include <juce_gui_basics/juce_gui_basics.h>

namespace ravelto::editor {

class RVLookAndFeel : public juce::LookAndFeel_V4 {
public:
    RVLookAndFeel();

    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont(juce::TextButton&, int buttonHeight) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                        bool shouldDrawButtonAsDown) override;
    void drawToggleButton(juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted,
                          bool shouldDrawButtonAsDown) override;
    void fillTextEditorBackground(juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline(juce::Graphics&, int width, int height, juce::TextEditor&) override;
    juce::Font getPopupMenuFont() override;
    void drawComboBox(juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW,
                      int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont(juce::ComboBox&) override;
    void positionComboBoxText(juce::ComboBox&, juce::Label&) override;

    // The fill of a button's background in each state, as drawn above
    // (transparent where nothing is filled).
    static juce::Colour buttonFill(const juce::String& style, bool toggledOn, bool hovered, bool pressed, bool enabled);
};

}  // namespace ravelto::editor
