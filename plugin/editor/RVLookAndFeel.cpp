/*
 * Draws the editor's buttons, toggles, text fields and combo boxes as rounded shapes in the shared
 * palette. The framework calls these overrides while painting; each button or toggle is told apart
 * by its component ID, and an ID with no style here gets the default button look or the base
 * class's toggle. Button backgrounds take their colour from buttonFill, which depends on its
 * arguments alone and can be asked without a control. Nothing is kept between calls except the
 * colours set in the constructor.
 */
#include "editor/RVLookAndFeel.h"

#include "editor/RVColours.h"
#include "editor/RVFonts.h"

namespace ravelto::editor {

namespace {

constexpr float kRadius = 8.0f;
// Factors for darkened(), which truncates: the text colour's channel 240 becomes 208 when a
// primary button is pressed and 218 for a segment, and the card's 49 becomes 40 with the default
// factor.
constexpr float kPressedPrimary = 0.86956525f;
constexpr float kPressedSegment = 0.9090909f;
constexpr float kPressedDefault = 0.8333333f;

// The path stays open, so b is the tip and a and c are the loose ends.
void strokeChevron(juce::Graphics& g, juce::Point<float> a, juce::Point<float> b, juce::Point<float> c,
                   float thickness) {
    juce::Path path;
    path.startNewSubPath(a);
    path.lineTo(b);
    path.lineTo(c);
    g.strokePath(path, juce::PathStrokeType(thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

}  // namespace

RVLookAndFeel::RVLookAndFeel() {
    // These colours reach the parts that stock code still draws, such as popup menus, the combo
    // box's text and the caret.
    setColour(juce::PopupMenu::backgroundColourId, RVColours::surface);
    setColour(juce::PopupMenu::textColourId, RVColours::textSec);
    setColour(juce::PopupMenu::highlightedBackgroundColourId, RVColours::cardHover);
    setColour(juce::PopupMenu::highlightedTextColourId, RVColours::text);
    setColour(juce::ComboBox::textColourId, RVColours::text);
    setColour(juce::ComboBox::arrowColourId, RVColours::textSec);
    setColour(juce::TextEditor::highlightColourId, RVColours::border);
    setColour(juce::CaretComponent::caretColourId, RVColours::text);
}

// Pressed is tested before hovered, so a held button darkens even under the pointer. A segment
// that is on ignores hover, and one that is off ignores pressed. Only the hover of an off segment
// depends on enabled.
juce::Colour RVLookAndFeel::buttonFill(const juce::String& style, bool toggledOn, bool hovered, bool pressed,
                                       bool enabled) {
    if (style == "disclosure")
        return juce::Colours::transparentBlack;
    if (style == "primary") {
        if (pressed)
            return RVColours::darkened(RVColours::text, kPressedPrimary);
        return hovered ? juce::Colour(0xFFFFFFFFu) : RVColours::text;
    }
    if (style == "segment") {
        if (toggledOn)
            return pressed ? RVColours::darkened(RVColours::text, kPressedSegment) : RVColours::text;
        return hovered && enabled ? RVColours::cardHover : juce::Colours::transparentBlack;
    }
    if (pressed)
        return RVColours::darkened(RVColours::card, kPressedDefault);
    return hovered ? RVColours::cardHover : RVColours::card;
}

void RVLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&, bool hovered,
                                         bool pressed) {
    const juce::String style = button.getComponentID();
    // Leaving here also skips the outline below, which a transparent fill alone would not prevent.
    if (style == "disclosure")
        return;
    const auto bounds = button.getLocalBounds().toFloat();
    const juce::Colour fill = buttonFill(style, button.getToggleState(), hovered, pressed, button.isEnabled());
    if (!fill.isTransparent()) {
        g.setColour(fill);
        g.fillRoundedRectangle(bounds, kRadius);
    }
    if (style != "primary" && style != "segment") {
        g.setColour(RVColours::outline);
        // A one-pixel stroke is centred on its path; moving the path in by half a pixel keeps the
        // whole line inside the component, where it is not clipped.
        g.drawRoundedRectangle(bounds.reduced(0.5f), kRadius, 1.0f);
    }
}

juce::Font RVLookAndFeel::getTextButtonFont(juce::TextButton&, int) { return RVFonts::sans(12.5f, true); }

void RVLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool hovered, bool pressed) {
    if (button.getComponentID() != "disclosure") {
        LookAndFeel_V4::drawButtonText(g, button, hovered, pressed);
        return;
    }
    const bool lit = button.hasKeyboardFocus(false) || button.isOver();
    g.setColour(lit ? RVColours::text : RVColours::textSec);
    // With a height of 20, m is 10. Toggled on, the tip is at (6, 11.5) below ends at 8.5, so the
    // arrow points down; off, the tip is at (7.5, 10) right of ends at 4.5, so it points right.
    const float m = float(button.getHeight()) / 2.0f;
    if (button.getToggleState())
        strokeChevron(g, {3.0f, m - 1.5f}, {6.0f, m + 1.5f}, {9.0f, m - 1.5f}, 1.4f);
    else
        strokeChevron(g, {4.5f, m - 3.0f}, {7.5f, m}, {4.5f, m + 3.0f}, 1.4f);
    g.setFont(RVFonts::sans(9.5f));
    // Starting at 14 clears the chevron, which reaches x = 9 at most before its stroke width.
    g.drawText(button.getButtonText(), juce::Rectangle<int>(14, 0, button.getWidth() - 14, button.getHeight()),
               juce::Justification::centredLeft, true);
}

void RVLookAndFeel::drawToggleButton(juce::Graphics& g, juce::ToggleButton& toggle, bool hovered, bool pressed) {
    if (toggle.getComponentID() != "switch") {
        LookAndFeel_V4::drawToggleButton(g, toggle, hovered, pressed);
        return;
    }
    // isEnabled() is false when the toggle or any parent is disabled.
    const bool enabled = toggle.isEnabled();
    // Every colour below goes through faded(), so a disabled switch dims as a whole to half its
    // alpha.
    const float a = enabled ? 1.0f : 0.5f;
    auto faded = [a](juce::Colour c) { return c.withMultipliedAlpha(a); };
    const auto bounds = toggle.getLocalBounds().toFloat();
    const float w = bounds.getWidth();
    const float h = bounds.getHeight();

    g.setColour(faded(RVColours::inputBg));
    g.fillRoundedRectangle(bounds, kRadius);
    juce::Colour outline = RVColours::border;
    if (enabled && (hovered || toggle.hasKeyboardFocus(true)))
        outline = RVColours::borderFocus;
    g.setColour(faded(outline));
    g.drawRoundedRectangle(bounds.reduced(0.5f), kRadius, 1.0f);

    const bool on = toggle.getToggleState();
    // For a 276 by 34 toggle the track runs from x 238 to 268 and y 9 to 25, leaving 8 pixels at
    // the right edge.
    const juce::Rectangle<float> track(w - 38.0f, h / 2.0f - 8.0f, 30.0f, 16.0f);
    juce::Colour trackFill = on ? RVColours::text : RVColours::card;
    if (pressed)
        trackFill = RVColours::darkened(trackFill, kPressedPrimary);
    g.setColour(faded(trackFill));
    g.fillRoundedRectangle(track, 8.0f);
    if (!on) {
        g.setColour(faded(RVColours::border));
        g.drawRoundedRectangle({track.getX() + 0.5f, track.getY() + 0.5f, 29.0f, 15.0f}, 7.5f, 1.0f);
    }
    g.setColour(faded(on ? RVColours::bg : RVColours::textSec));
    // The 10-pixel knob keeps a 3-pixel margin on either side: it covers 3 to 13 when off and 17
    // to 27 of 30 when on.
    g.fillEllipse(track.getX() + (on ? 17.0f : 3.0f), track.getY() + 3.0f, 10.0f, 10.0f);

    g.setColour(faded(toggle.findColour(juce::ToggleButton::textColourId)));
    g.setFont(RVFonts::sans(12.5f));
    // The text ends at w - 46, 8 pixels before the track. The clamp keeps the width from going
    // negative when the toggle is narrower than 58.
    g.drawText(toggle.getButtonText(), juce::Rectangle<float>(12.0f, 0.0f, juce::jmax(0.0f, w - 12.0f - 46.0f), h),
               juce::Justification::centredLeft, true);
}

void RVLookAndFeel::fillTextEditorBackground(juce::Graphics& g, int width, int height, juce::TextEditor&) {
    g.setColour(RVColours::inputBg);
    g.fillRoundedRectangle(juce::Rectangle<float>(0.0f, 0.0f, float(width), float(height)), kRadius);
}

void RVLookAndFeel::drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& field) {
    g.setColour(field.hasKeyboardFocus(true) ? RVColours::borderFocus : RVColours::border);
    g.drawRoundedRectangle(juce::Rectangle<float>(0.0f, 0.0f, float(width), float(height)).reduced(0.5f), kRadius,
                           1.0f);
}

juce::Font RVLookAndFeel::getPopupMenuFont() { return RVFonts::sans(12.5f); }

void RVLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                 juce::ComboBox& box) {
    const juce::Rectangle<float> bounds(0.0f, 0.0f, float(width), float(height));
    g.setColour(RVColours::inputBg);
    g.fillRoundedRectangle(bounds, kRadius);
    g.setColour(box.hasKeyboardFocus(false) ? RVColours::borderFocus : RVColours::border);
    g.drawRoundedRectangle(bounds.reduced(0.5f), kRadius, 1.0f);
    const float w = float(width);
    // The arrow is placed from the box's own size, not from the button area passed in. For 200 by
    // 34, c is 16 and the tip lies at (184, 19) between ends at x 180 and 188.
    const float c = float(height) / 2.0f - 1.0f;
    g.setColour(RVColours::textSec);
    strokeChevron(g, {w - 20.0f, c - 1.5f}, {w - 16.0f, c + 3.0f}, {w - 12.0f, c - 1.5f}, 1.6f);
}

juce::Font RVLookAndFeel::getComboBoxFont(juce::ComboBox&) { return RVFonts::sans(12.5f); }

void RVLookAndFeel::positionComboBoxText(juce::ComboBox& box, juce::Label& label) {
    // The label ends at width - 20, exactly where the chevron starts, and the one-pixel inset
    // above and below leaves the outline uncovered.
    label.setBounds(10, 1, box.getWidth() - 30, box.getHeight() - 2);
    const juce::Font font = getComboBoxFont(box);
    if (label.getFont() != font)
        label.setFont(font);
}

}  // namespace ravelto::editor
