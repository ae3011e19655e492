// ravelto-screenshot: draws the plug-in's editor in its main states to PNG
// files without a display, or photographs the screen of an X server (the
// Standalone's real window under Xvfb) and checks that the editor is on it.
//
//   ravelto-screenshot --list
//   ravelto-screenshot --scene NAME --out FILE.png [--scale S]
//   ravelto-screenshot --all DIR [--scale S]
//   ravelto-screenshot --x11 --out FILE.png [--window TITLE] [--timeout-ms N]

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <string>

#include "ScreenCapture.h"
#include "editor/shots/EditorScenes.h"

namespace {

// Status 2 stands for a wrong call, apart from the 1 used when a folder or picture cannot be
// written.
int usage() {
    std::fprintf(stderr,
                 "usage: ravelto-screenshot --list\n"
                 "       ravelto-screenshot --scene NAME --out FILE.png [--scale S]\n"
                 "       ravelto-screenshot --all DIR [--scale S]\n"
                 "       ravelto-screenshot --x11 --out FILE.png [--window TITLE] [--timeout-ms N]\n");
    return 2;
}

// Returns false for an invalid image before touching the file, so an earlier picture survives a
// failed rendering.
bool writePng(const juce::Image& image, const juce::File& file) {
    if (!image.isValid())
        return false;
    // A JUCE FileOutputStream continues at the end of an existing file, so without the deletion a
    // new picture would be appended to the old one.
    file.deleteFile();
    juce::FileOutputStream out(file);
    if (!out.openedOk())
        return false;
    juce::PNGImageFormat png;
    return png.writeImageToStream(image, out);
}

// The value after `flag`, or empty.
juce::String valueOf(const juce::StringArray& args, const char* flag) {
    // A flag at the very end has no value and counts as missing. When a flag is repeated, the
    // first one is used.
    const int i = args.indexOf(flag);
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : juce::String();
}

}  // namespace

int main(int argc, char** argv) {
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(juce::String::fromUTF8(argv[i]));
    if (args.isEmpty())
        return usage();

    // Handled ahead of the other modes and before JUCE's GUI is initialised below; it needs
    // neither the scenes nor the scale.
    if (args.contains("--x11")) {
        const juce::String out = valueOf(args, "--out");
        if (out.isEmpty())
            return usage();
        const juce::String title = valueOf(args, "--window").isEmpty() ? "Ravelto" : valueOf(args, "--window");
        // A missing, unreadable, zero or negative value becomes 20000 ms. Others are held between
        // 100 and 120000, so 50 becomes 100.
        const int timeoutMs = juce::jlimit(
            100, 120'000,
            valueOf(args, "--timeout-ms").getIntValue() > 0 ? valueOf(args, "--timeout-ms").getIntValue() : 20'000);
        // The capture's result becomes the exit status. A relative output path is taken from the
        // working directory, and an absolute one is used as it stands.
        return ravelto::shots::captureStandaloneEditor(title.toStdString(), timeoutMs,
                                                       juce::File::getCurrentWorkingDirectory().getChildFile(out));
    }

    // Must exist before the editor is built or drawn, and is declared first so that it is
    // destroyed after the scenes.
    juce::ScopedJuceInitialiser_GUI gui;
    const auto scenes = ravelto::editor::editorScenes();
    // Without the flag the scale is 1. A given value is held between 0.5 and 4, so 10 becomes 4,
    // and text that is not a number reads as 0 and becomes 0.5.
    const float scale =
        valueOf(args, "--scale").isEmpty() ? 1.0f : juce::jlimit(0.5f, 4.0f, valueOf(args, "--scale").getFloatValue());

    // The modes are tried in a fixed order: the list wins over --all, and --all over a single
    // scene.
    if (args.contains("--list")) {
        for (const auto& scene : scenes)
            std::printf("%s\t%s\n", scene.name.c_str(), scene.description.c_str());
        return 0;
    }
    if (const juce::String dir = valueOf(args, "--all"); dir.isNotEmpty()) {
        const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile(dir);
        // Succeeds for a folder that already exists, so repeated runs can write to the same place.
        if (!folder.createDirectory()) {
            std::fprintf(stderr, "[ravelto-screenshot] cannot create %s\n", folder.getFullPathName().toRawUTF8());
            return 1;
        }
        for (const auto& scene : scenes) {
            const juce::File file = folder.getChildFile(juce::String(scene.name) + ".png");
            // The first failure ends the run; pictures written before it stay in the folder.
            if (!writePng(ravelto::editor::renderScene(scene, scale), file)) {
                std::fprintf(stderr, "[ravelto-screenshot] cannot write %s\n", file.getFullPathName().toRawUTF8());
                return 1;
            }
            // Printed after the file has been written, so the paths on standard output name
            // finished pictures.
            std::printf("%s\n", file.getFullPathName().toRawUTF8());
        }
        return 0;
    }
    const juce::String name = valueOf(args, "--scene");
    const juce::String out = valueOf(args, "--out");
    if (name.isEmpty() || out.isEmpty())
        return usage();
    const auto* scene = ravelto::editor::findScene(scenes, name.toStdString());
    if (scene == nullptr) {
        std::fprintf(stderr, "[ravelto-screenshot] no scene '%s' (see --list)\n", name.toRawUTF8());
        // An unknown scene name is a wrong call, so it shares the status of usage errors.
        return 2;
    }
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(out);
    if (!writePng(ravelto::editor::renderScene(*scene, scale), file)) {
        std::fprintf(stderr, "[ravelto-screenshot] cannot write %s\n", file.getFullPathName().toRawUTF8());
        return 1;
    }
    std::printf("%s\n", file.getFullPathName().toRawUTF8());
    return 0;
}
