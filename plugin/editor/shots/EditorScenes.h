#pragma once

// The editor's main states, by name: what the README shows and what the
// golden images hold. A scene sets the facts of a scripted model and how
// many ticks the editor runs before it is drawn.

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <string>
#include <vector>

#include "editor/PluginEditor.h"
#include "editor/shots/ScriptedEditorModel.h"

namespace ravelto::editor {

struct EditorScene {
    std::string name;
    std::string description;
    ScriptedEditorModel facts;
    int ticks = 1;
    std::uint32_t takeMs = 0;  // elapsed take time on the clock at the last tick
};

std::vector<EditorScene> editorScenes();
const EditorScene* findScene(const std::vector<EditorScene>& scenes, const std::string& name);

// A processor with no audio, for an editor that is driven by a scripted model.
class ShotProcessor final : public juce::AudioProcessor {
public:
    ShotProcessor();
    const juce::String getName() const override { return "Ravelto"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
};

// Builds the editor for a scene, runs its ticks and draws it.
juce::Image renderScene(const EditorScene& scene, float scale = 1.0f);

// Pixels whose channels differ by more than `channelTolerance`, or -1 when
// the sizes differ.
int countDifferentPixels(const juce::Image& a, const juce::Image& b, int channelTolerance);

}  // namespace ravelto::editor
