#pragma once

// Photographs the screen of the X server in DISPLAY once a window with the
// given title is up, writes it as PNG, and checks that the editor is what the
// window shows: mostly the editor's background colour, with the red logo.

#include <juce_core/juce_core.h>

#include <string>

namespace ravelto::shots {

// 0 when the editor was seen, 1 when it was not (or no window came up in
// time, or there is no display), with a line on standard output either way.
int captureStandaloneEditor(const std::string& windowTitle, int timeoutMs, const juce::File& png);

}  // namespace ravelto::shots
