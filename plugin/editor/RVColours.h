#pragma once

// The editor's one dark palette (ARGB).

#include <juce_graphics/juce_graphics.h>

namespace ravelto::editor {

namespace RVColours {

inline const juce::Colour bg{0xFF1C1C1Cu};
inline const juce::Colour surface{0xFF252525u};
inline const juce::Colour card{0xFF313131u};
inline const juce::Colour cardHover{0xFF3C3C3Cu};
inline const juce::Colour inputBg{0xFF222222u};
inline const juce::Colour border{0xFF444444u};
inline const juce::Colour borderFocus{0xFF999999u};
inline const juce::Colour text{0xFFF0F0F0u};
inline const juce::Colour textSec{0xFFB0B0B0u};
inline const juce::Colour textMuted{0xFF808080u};
inline const juce::Colour red{0xFFC41E1Eu};
inline const juce::Colour green{0xFF34D399u};
inline const juce::Colour warn{0xFFF0A040u};
// Outlines of cards, buttons and separators: grey at 40 % alpha.
inline const juce::Colour outline{0x66505050u};

// Each of red, green and blue multiplied by k and truncated; alpha kept.
inline juce::Colour darkened(juce::Colour c, float k) {
    auto scale = [k](juce::uint8 v) { return juce::uint8(float(v) * k); };
    return juce::Colour(scale(c.getRed()), scale(c.getGreen()), scale(c.getBlue()), c.getAlpha());
}

}  // namespace RVColours

}  // namespace ravelto::editor
