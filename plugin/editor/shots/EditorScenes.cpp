/*
 * Builds a fixed list of named editor states, draws one of them without a running timer, and
 * counts how far two drawings differ. A scene starts from a shared baseline and changes only the
 * facts it is about. Drawing copies those facts into a scripted model, so a scene can be drawn
 * repeatedly with the same input. The clock and the ticks are driven from here, which keeps the
 * result independent of real time.
 */
#include "editor/shots/EditorScenes.h"

#include <cstdlib>

namespace ravelto::editor {
namespace {

// The baseline is a linked track with an audible input and a session code. Fields not set here
// keep their defaults, so the scene is an automatic Send off the master bus.
EditorScene scene(std::string name, std::string description) {
    EditorScene s;
    s.name = std::move(name);
    s.description = std::move(description);
    s.facts.instance.trackName = "Bass";
    s.facts.instance.sessionCode = "K7Q2-9XL";
    s.facts.instance.appLinked = true;
    s.facts.instance.inputLevel = 0.25f;
    return s;
}

}  // namespace

ShotProcessor::ShotProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)) {}

std::vector<EditorScene> editorScenes() {
    std::vector<EditorScene> scenes;

    auto idle = scene("send-idle", "A sending track, linked, waiting for a take");
    scenes.push_back(idle);

    auto recording = scene("send-recording", "A take in progress on a sending track, 1 min 5 s in");
    recording.facts.instance.stemName = "Bass DI";
    recording.facts.instance.inputLevel = 0.7f;
    recording.facts.take.recording = true;
    recording.facts.take.takeTruthSaid = true;
    // With four ticks the clock can read 0 first and 65 seconds later, which elapsedText writes as
    // "01:05".
    recording.ticks = 4;
    recording.takeMs = 65'000;
    scenes.push_back(recording);

    auto offline = scene("send-disconnected", "No companion: disconnected, silent input, no session");
    offline.facts.instance.appLinked = false;
    offline.facts.instance.sessionCode.clear();
    offline.facts.instance.inputLevel = 0.0f;
    // With no stem name either, the main line falls back to "This track".
    offline.facts.instance.trackName.clear();
    scenes.push_back(offline);

    auto master = scene("master-bus", "The master bus recording the session mix, take confirmed");
    master.facts.instance.onMasterBus = true;
    master.facts.instance.masterRecord = true;
    master.facts.instance.trackName = "Master";
    // Recording stays false, so takeCards gives "Ready" on the first card while the second already
    // promises a saved take.
    master.facts.take.takeTruthSaid = true;
    master.facts.instance.inputLevel = 0.95f;
    scenes.push_back(master);

    auto remote = scene("remote-expanded", "A remote companion host: Advanced open, session code field");
    remote.facts.instance.serverHost = "studio.lan";
    remote.facts.instance.appLinked = false;
    scenes.push_back(remote);

    auto receive = scene("receive", "Receiving a collaborator live, two files queued");
    receive.facts.instance.roleUser = ravelto::model::Role::Receive;
    // Without source 1 the Receive role would not bring up the source picker.
    receive.facts.instance.roleSource = 1;
    receive.facts.instance.subscribedSourceUid = "u2";
    receive.facts.instance.queuedFiles = 2;
    receive.facts.directory.version = 3;
    receive.facts.directory.entries = {{"u1", "", "Drums", true}, {"u2", "Ana", "Guitar", true}};
    scenes.push_back(receive);

    auto au = scene("au-no-record", "An AU host that cannot report recording");
    au.facts.take.takeCase = ravelto::model::TakeCase::AuNoRecord;
    scenes.push_back(au);

    auto live = scene("live-only", "Live with the control-surface script not switched on");
    live.facts.take.takeCase = ravelto::model::TakeCase::LiveOnly;
    // A known state selects the text about turning the script on; the default of -1 would select
    // the one saying takes aren't available yet.
    live.facts.take.liveScriptState = 0;
    scenes.push_back(live);

    return scenes;
}

// The pointer refers into the caller's vector and is valid only while that vector lives unchanged;
// null means no scene has the name.
const EditorScene* findScene(const std::vector<EditorScene>& scenes, const std::string& name) {
    for (const auto& s : scenes)
        if (s.name == name)
            return &s;
    return nullptr;
}

juce::Image renderScene(const EditorScene& scene, float scale) {
    // Declared before the editor so that it is destroyed after it, since a JUCE editor keeps a
    // reference to its processor.
    ShotProcessor processor;
    auto model = std::make_unique<ScriptedEditorModel>(scene.facts);
    // The take clock stands still at the scene's elapsed time after the
    // first tick started it at 0.
    auto ticksSeen = std::make_shared<int>(0);
    RaveltoEditor::Options options;
    options.startTimer = false;
    const int ticks = scene.ticks;
    const std::uint32_t takeMs = scene.takeMs;
    // Counts clock readings, not ticks: with four ticks, readings one to three return 0 and later
    // ones return the take time. The counter is shared because copies of the callback must advance
    // the same count.
    options.millis = [ticksSeen, ticks, takeMs] {
        ++*ticksSeen;
        return *ticksSeen >= ticks ? takeMs : 0u;
    };
    RaveltoEditor editor(processor, std::move(model), options);
    for (int i = 0; i < scene.ticks; ++i)
        editor.tick();
    editor.settleMeter();
    juce::Image image = editor.createComponentSnapshot(editor.getLocalBounds(), true, scale);
    return image;
}

// Check for -1 before using the result as a count. A pixel counts once however many channels
// differ, and the tolerance itself still passes: at 2, a difference of 2 is equal and 3 is not.
int countDifferentPixels(const juce::Image& a, const juce::Image& b, int tolerance) {
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
        return -1;
    int different = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x) {
            const juce::Colour p = a.getPixelAt(x, y);
            const juce::Colour q = b.getPixelAt(x, y);
            if (std::abs(int(p.getRed()) - int(q.getRed())) > tolerance ||
                std::abs(int(p.getGreen()) - int(q.getGreen())) > tolerance ||
                std::abs(int(p.getBlue()) - int(q.getBlue())) > tolerance ||
                std::abs(int(p.getAlpha()) - int(q.getAlpha())) > tolerance)
                ++different;
        }
    return different;
}

}  // namespace ravelto::editor
