/*
 * Builds the editor's fonts from typefaces embedded in the binary and measures text by its visible
 * glyphs. The first request for a font loads all three faces together, and later requests share
 * them. Each face can fail by itself, and only fonts that need it then use the platform default.
 */
#include "editor/RVFonts.h"

#include "BinaryData.h"

namespace ravelto::editor {

namespace {

struct Typefaces {
    juce::Typeface::Ptr regular;
    juce::Typeface::Ptr bold;
    juce::Typeface::Ptr mono;
};

juce::Typeface::Ptr fromResource(const char* name) {
    int size = 0;
    const char* data = BinaryData::getNamedResource(name, size);
    // A null face is the signal on which sans() and mono() fall back.
    if (data == nullptr || size <= 0)
        return nullptr;
    return juce::Typeface::createSystemTypefaceFor(data, size_t(size));
}

// Made on first use and never freed: fonts outlive every editor, and a
// typeface released after the framework's font engine shut down at exit
// would touch freed state.
const Typefaces& typefaces() {
    // The language runs this initialiser once, even if several threads arrive together.
    static const Typefaces* const shared = [] {
        auto* t = new Typefaces;
        t->regular = fromResource("DMSansRegular_ttf");
        t->bold = fromResource("DMSansBold_ttf");
        t->mono = fromResource("JetBrainsMonoMedium_ttf");
        return t;
    }();
    return *shared;
}

}  // namespace

juce::Font RVFonts::sans(float height, bool bold) {
    const auto& face = bold ? typefaces().bold : typefaces().regular;
    if (face != nullptr)
        return juce::Font(face).withHeight(height);
    return juce::Font(juce::Font::getDefaultSansSerifFontName(), height, bold ? juce::Font::bold : juce::Font::plain);
}

juce::Font RVFonts::mono(float height) {
    if (typefaces().mono != nullptr)
        return juce::Font(typefaces().mono).withHeight(height);
    return juce::Font(juce::Font::getDefaultMonospacedFontName(), height, juce::Font::plain);
}

bool RVFonts::embeddedFontsLoaded() {
    // One missing face makes this false, although the other two are still used.
    const auto& t = typefaces();
    return t.regular != nullptr && t.bold != nullptr && t.mono != nullptr;
}

float RVFonts::measureTextWidth(const juce::Font& font, const juce::String& text) {
    if (text.isEmpty())
        return 0.0f;
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(font, text, 0.0f, 0.0f);
    juce::Rectangle<float> all;
    bool any = false;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i) {
        const auto& glyph = glyphs.getGlyph(i);
        if (glyph.isWhitespace())
            continue;
        const auto bounds = glyph.getBounds();
        if (bounds.isEmpty())
            continue;
        // Gaps between glyphs count: bounds spanning 2 to 10 and 14 to 20 give a width of 18. Side
        // bearings and outer spaces do not.
        all = any ? all.getUnion(bounds) : bounds;
        any = true;
    }
    return any ? all.getWidth() : 0.0f;
}

}  // namespace ravelto::editor
