#include "editor/PluginEditor.h"

#include "processor/PluginProcessor.h"

RaveltoEditor::RaveltoEditor(RaveltoProcessor& instance) : juce::AudioProcessorEditor(instance), owner(instance) {
    setSize(420, 160);
    startTimerHz(4);
}

RaveltoEditor::~RaveltoEditor() { stopTimer(); }

void RaveltoEditor::paint(juce::Graphics& g) {
    g.fillAll(juce::Colour(0xff16181d));
    g.setColour(juce::Colours::white);
    g.setFont(22.0f);
    g.drawText("Ravelto", 16, 12, getWidth() - 32, 28, juce::Justification::left);
    g.setFont(14.0f);
    const juce::String code = owner.getSessionCode();
    g.drawText("Track: " + juce::String(owner.getTrackName()), 16, 52, getWidth() - 32, 20, juce::Justification::left);
    g.drawText("Role: " + juce::String(ravelto::roleLabel(owner.effectiveRole())), 16, 76, getWidth() - 32, 20,
               juce::Justification::left);
    g.drawText("Session: " + (code.isEmpty() ? juce::String("(none)") : code), 16, 100, getWidth() - 32, 20,
               juce::Justification::left);
}
