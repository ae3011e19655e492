// The editor on a real processor: opened and closed again and again while
// the audio thread processes, painting and ticking in between; and an
// editor that outlives its processor (a host that gets the order wrong)
// never reaches into freed memory.

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <thread>

#include "editor/PluginEditor.h"
#include "instance/InstanceEditorModel.h"
#include "processor/PluginProcessor.h"

namespace {

juce::AudioProcessor::TrackProperties named(const char* name) {
    juce::AudioProcessor::TrackProperties props;
    props.name = name;
    return props;
}

TEST(ProcessorEditor, OpenAndCloseAHundredTimesWhileAudioRuns) {
    ravelto::processor::RaveltoProcessor p;
    (void)p.instance().parseSessionInput("@127.0.0.1:9");  // the tick dials a port where nothing listens
    p.updateTrackProperties(named("Bass"));
    p.prepareToPlay(48000.0, 256);
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(p.getTotalNumOutputChannels(), 256);
        juce::MidiBuffer midi;
        float phase = 0.0f;
        while (!stop.load()) {
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample(ch, i, 0.5f * std::sin(phase + float(i) * 0.05f));
            phase += 12.8f;
            p.processBlock(buffer, midi);
            blocks.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    for (int i = 0; i < 100; ++i) {
        auto* editor = dynamic_cast<ravelto::editor::RaveltoEditor*>(p.createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->getWidth(), 300);
        editor->tick();
        const juce::Image shot = editor->createComponentSnapshot(editor->getLocalBounds());
        EXPECT_TRUE(shot.isValid());
        if (i % 5 == 0)
            p.instance().tick();  // the processor's tick, as the host's message thread runs it
        p.editorBeingDeleted(editor);
        delete editor;
    }
    stop.store(true);
    audio.join();
    EXPECT_GT(blocks.load(), 0);
    EXPECT_EQ(p.getActiveEditor(), nullptr);
}

TEST(ProcessorEditor, ShowsTheInstancesFacts) {
    ravelto::processor::RaveltoProcessor p;
    p.updateTrackProperties(named("Drums"));
    ravelto::instance::InstanceEditorModel model(p.instance());
    const auto facts = model.facts();
    EXPECT_EQ(facts.trackName, "Drums");
    EXPECT_FALSE(facts.onMasterBus);
    EXPECT_EQ(facts.serverHost, "127.0.0.1");
    model.setStemName("Kit");
    EXPECT_EQ(model.facts().stemName, "Kit");
    EXPECT_EQ(p.instance().resolvedStemName(), "Kit");
    const std::string code = model.connectWithInput("ABCD@studio.lan:9001");
    EXPECT_EQ(code, "ABCD");
    EXPECT_EQ(model.facts().sessionCode, "ABCD");
    EXPECT_EQ(model.facts().serverHost, "studio.lan");
    EXPECT_FALSE(model.facts().appLinked);
}

TEST(ProcessorEditor, KeepsAwayFromAProcessorThatIsGone) {
#if JUCE_DEBUG
    GTEST_SKIP() << "the framework's debug checks read the processor from the editor's destructor";
#endif
    auto p = std::make_unique<ravelto::processor::RaveltoProcessor>();
    p->updateTrackProperties(named("Keys"));
    ravelto::editor::RaveltoEditor::Options options;
    options.startTimer = false;
    auto editor = std::make_unique<ravelto::editor::RaveltoEditor>(
        *p, std::make_unique<ravelto::instance::InstanceEditorModel>(p->instance()), options);
    editor->tick();
    p.reset();
    // Ticks, paints and the controls after the instance is gone: served from
    // the last reading, nothing written.
    editor->tick();
    const juce::Image shot = editor->createComponentSnapshot(editor->getLocalBounds());
    EXPECT_TRUE(shot.isValid());
    editor->getStemNameField().setText("late", juce::dontSendNotification);
    editor->getStemNameField().onReturnKey();
    editor->getConnectButton().onClick();
    editor.reset();
}

}  // namespace
