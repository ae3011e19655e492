#pragma once

// Finds the plug-in's own saved state ("RaveltoState" tree) inside the state
// blob a plug-in wrapper hands its host (the VST3 wrapper wraps it in XML
// with base64 text, the LV2 wrapper in its own chunk), and compares two of
// them property by property.

#include <juce_core/juce_core.h>

namespace ravelto::test_host {

struct PluginStateComparison {
    bool foundOriginal = false;
    bool foundRestored = false;
    // Properties that differ, as "name: a -> b", comma separated.
    juce::String differences;
    // The receive slot each holds (a copy that lives beside its original
    // cannot hold the same slot).
    int originalSlot = -1;
    int restoredSlot = -1;
};

PluginStateComparison comparePluginStates(const juce::MemoryBlock& original, const juce::MemoryBlock& restored);

}  // namespace ravelto::test_host
