#pragma once

// The editor's two embedded typefaces: DM Sans (regular and bold) for text
// and JetBrains Mono Medium for codes and numbers. Each typeface is made
// once per process from the embedded data and kept until exit; when one
// cannot be made, the platform's default sans-serif or monospaced font
// stands in.

#include <juce_graphics/juce_graphics.h>

namespace ravelto::editor {

class RVFonts {
public:
    static juce::Font sans(float height, bool bold = false);
    static juce::Font mono(float height);

    // The width of the union of the bounds of the visible glyphs of `text`
    // laid out on one line (white space and empty glyphs do not count); 0
    // for empty text.
    static float measureTextWidth(const juce::Font& font, const juce::String& text);

    // Whether the embedded typefaces could be made (the fallbacks are in use
    // otherwise).
    static bool embeddedFontsLoaded();
};

}  // namespace ravelto::editor
