// The editor's components against a scripted model: what each control
// commits, what the tick refreshes and what it leaves alone, the look and
// feel's colours, the fonts, and the main states compared with their golden
// images.

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "BinaryData.h"
#include "editor/PluginEditor.h"
#include "editor/RVColours.h"
#include "editor/RVFonts.h"
#include "editor/RVLookAndFeel.h"
#include "editor/shots/EditorScenes.h"
#include "editor/tests/ForgivingXErrors.h"
#include "tests/MessagePump.h"

namespace ravelto::editor {
namespace {

// Builds an editor on a copy of the given facts, with no timer and a clock that stands still until
// a test moves it, so nothing refreshes until tick() is called. The editor is declared last and so
// destroyed first, while the processor and the clock it was given still exist.
struct EditorUnderTest {
    explicit EditorUnderTest(const ScriptedEditorModel& facts = {}) {
        auto owned = std::make_unique<ScriptedEditorModel>(facts);
        // The raw pointer is taken before the move empties `owned`. The editor then owns the
        // model, so the pointer is good for as long as the editor lives.
        model = owned.get();
        RaveltoEditor::Options options;
        options.startTimer = false;
        // The callback captures this object and reads `now` at each call, so an instance has to
        // stay where it was built.
        options.millis = [this] { return now; };
        editor = std::make_unique<RaveltoEditor>(processor, std::move(owned), options);
    }
    ShotProcessor processor;
    ScriptedEditorModel* model = nullptr;
    std::uint32_t now = 0;
    std::unique_ptr<RaveltoEditor> editor;
};

// Opening the advanced row adds 36 pixels, its 28 of height plus a gap of 8: the window goes from
// 324 to 360 and the Advanced button from y 287 to 323. A local host starts with the row closed,
// another host with it open.
TEST(EditorWindow, SizeFollowsTheHostAndTheDisclosure) {
    ScriptedEditorModel local;
    local.instance.serverHost = "localhost";
    EditorUnderTest a(local);
    EXPECT_EQ(a.editor->getWidth(), 300);
    EXPECT_EQ(a.editor->getHeight(), 324);
    EXPECT_FALSE(a.editor->getSessionCodeField().isVisible());

    ScriptedEditorModel remote;
    remote.instance.serverHost = "studio.lan";
    EditorUnderTest b(remote);
    EXPECT_EQ(b.editor->getHeight(), 360);
    EXPECT_TRUE(b.editor->getSessionCodeField().isVisible());
    EXPECT_EQ(b.editor->getAdvancedButton().getBounds(), juce::Rectangle<int>(18, 323, 96, 20));

    // The handler is called directly, so the new layout can be checked at once without a mouse
    // event or a message loop.
    b.editor->getAdvancedButton().onClick();
    EXPECT_EQ(b.editor->getHeight(), 324);
    EXPECT_FALSE(b.editor->getSessionCodeField().isVisible());
    EXPECT_FALSE(b.editor->getConnectButton().isVisible());
    EXPECT_EQ(b.editor->getAdvancedButton().getBounds(), juce::Rectangle<int>(18, 287, 96, 20));
}

// The three role controls have the same bounds, so visibility alone decides which one the user
// gets. The row below fills the same width: 20 + 178, a gap of 8, then 206 + 74 = 280, the right
// edge of the shared place.
TEST(EditorWindow, RoleControlsShareOnePlace) {
    EditorUnderTest t;
    const juce::Rectangle<int> place(20, 250, 260, 28);
    EXPECT_EQ(t.editor->getStemNameField().getBounds(), place);
    EXPECT_EQ(t.editor->getSourcePicker().getBounds(), place);
    EXPECT_EQ(t.editor->getMasterRecordSwitch().getBounds(), place);
    EXPECT_EQ(t.editor->getSessionCodeField().getBounds(), juce::Rectangle<int>(20, 286, 178, 28));
    EXPECT_EQ(t.editor->getConnectButton().getBounds(), juce::Rectangle<int>(206, 286, 74, 28));
    EXPECT_TRUE(t.editor->getStemNameField().isVisible());

    // Facts changed in the model show up in the controls at the next tick, not before.
    t.model->instance.onMasterBus = true;
    t.model->instance.masterRecord = true;
    t.editor->tick();
    EXPECT_FALSE(t.editor->getStemNameField().isVisible());
    EXPECT_TRUE(t.editor->getMasterRecordSwitch().isVisible());
    EXPECT_TRUE(t.editor->getMasterRecordSwitch().getToggleState());
}

TEST(EditorStemName, ReturnCommitsTheFirstSixtyFourCharacters) {
    EditorUnderTest t;
    auto& field = t.editor->getStemNameField();
    // Typed text is held to 64 characters by the field; pasted or set text
    // is cut again on commit.
    field.setText(juce::String::repeatedString("n", 70), juce::dontSendNotification);
    // The handler is a std::function, and calling an empty one throws, so the test stops here if
    // none was set.
    ASSERT_TRUE(field.onReturnKey);
    field.onReturnKey();
    EXPECT_EQ(t.model->instance.stemName, std::string(64, 'n'));
    EXPECT_EQ(t.model->helloDirtyMarks, 1);
    // The commit writes the cut name back into the field, so the user sees what was stored and the
    // next Return compares equal.
    EXPECT_EQ(field.getText().length(), 64);
    field.onReturnKey();  // unchanged: no second hello
    EXPECT_EQ(t.model->helloDirtyMarks, 1);
}

// The field follows the model until its text is edited. From then on the tick keeps the edit,
// until Connect or Return commits it and the field follows the model again.
TEST(EditorSessionCode, TheTickLeavesTypedTextAlone) {
    ScriptedEditorModel facts;
    facts.instance.serverHost = "studio.lan";
    facts.instance.sessionCode = "OLD1";
    EditorUnderTest t(facts);
    auto& field = t.editor->getSessionCodeField();
    EXPECT_EQ(field.getText(), "OLD1");

    t.model->instance.sessionCode = "NEW2";  // the companion's file changed it
    t.editor->tick();
    EXPECT_EQ(field.getText(), "NEW2");

    field.setText("TYPED", juce::dontSendNotification);  // the user types
    t.model->instance.sessionCode = "NEW3";
    t.editor->tick();
    EXPECT_EQ(field.getText(), "TYPED");

    // The text has no '@', so the scripted model's find() gives npos, the whole text becomes the
    // code and the field keeps it.
    t.editor->getConnectButton().onClick();
    EXPECT_EQ(t.model->connectInputs.back(), "TYPED");
    EXPECT_EQ(field.getText(), "TYPED");
    t.model->instance.sessionCode = "NEW4";
    t.editor->tick();
    EXPECT_EQ(field.getText(), "NEW4");  // after Connect the tick keeps it current again

    // Here '@' is at index 3, so the model returns the first three characters and the field takes
    // that result in place of what was typed.
    field.setText("ABC@studio.lan:9000", juce::dontSendNotification);
    field.onReturnKey();
    EXPECT_EQ(field.getText(), "ABC");  // the parsed code
}

// Focus needs a window on a screen: ctest's editor_focus_on_screen runs this
// on a virtual X screen with RV_EDITOR_FOCUS_TEST=1; without it, it is skipped.
TEST(EditorSessionCode, TheTickLeavesAFocusedFieldAlone) {
    if (std::getenv("RV_EDITOR_FOCUS_TEST") == nullptr)
        GTEST_SKIP() << "runs on a virtual screen (ctest editor_focus_on_screen)";
    // Once the test has been asked for, a missing display is a failure and not a reason to skip.
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    // Installed before addToDesktop, because creating the window sends the requests that may fail.
    testing::forgiveXErrors();
    ScriptedEditorModel facts;
    facts.instance.serverHost = "studio.lan";
    facts.instance.sessionCode = "OLD1";
    EditorUnderTest t(facts);
    t.editor->addToDesktop(0);
    t.editor->setVisible(true);
    auto& field = t.editor->getSessionCodeField();
    // The window is mapped by a round trip through the X server, and focus
    // goes only to a mapped window: offer it until the server has shown it.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Focus arrives through X events, so each attempt is followed by pumping messages. The steady
    // clock keeps the limit of 60 seconds independent of changes to the system time.
    while (!field.hasKeyboardFocus(true) && std::chrono::steady_clock::now() < giveUp) {
        field.grabKeyboardFocus();
        pumpMessages(20);
    }
    ASSERT_TRUE(field.hasKeyboardFocus(true)) << "the X server never gave the window keyboard focus";
    // The text was not edited, so it is the focus alone that keeps "OLD1" in the field.
    t.model->instance.sessionCode = "NEW2";
    t.editor->tick();
    EXPECT_EQ(field.getText(), "OLD1");
    EXPECT_TRUE(field.hasKeyboardFocus(true));
    t.editor->removeFromDesktop();
}

// The two directory entries come with three more items. One of them stands for "u9", which the
// instance is bound to but the directory does not list, so the user still sees the binding. Id 3
// is that item, id 100 the first directory entry and id 2 the choice "any".
TEST(EditorSourcePicker, ItemsAndChoice) {
    ScriptedEditorModel facts;
    facts.instance.roleUser = ravelto::model::Role::Receive;
    facts.instance.roleSource = 1;
    facts.instance.subscribedSourceUid = "u9";
    facts.directory.version = 1;
    facts.directory.entries = {{"u1", "", "Drums", true}, {"u2", "Ana", "Guitar", false}};
    EditorUnderTest t(facts);
    auto& picker = t.editor->getSourcePicker();
    EXPECT_TRUE(picker.isVisible());
    EXPECT_EQ(picker.getTextWhenNothingSelected(), "Receive from: (unassigned)");
    ASSERT_EQ(picker.getNumItems(), 5);
    EXPECT_EQ(picker.getItemText(3), juce::String::fromUTF8("Ana — Guitar (offline)"));
    EXPECT_EQ(picker.getSelectedId(), 3);
    EXPECT_EQ(picker.getText(), "bound: u9 (offline)");
    EXPECT_TRUE(t.model->subscriptions.empty());  // syncing sends no change

    // The synchronous notification runs the change handler before the call returns, so the
    // subscription can be checked on the next line.
    picker.setSelectedId(100, juce::sendNotificationSync);
    ASSERT_EQ(t.model->subscriptions.size(), 1u);
    EXPECT_EQ(t.model->subscriptions[0], "u1");
    picker.setSelectedId(2, juce::sendNotificationSync);
    EXPECT_EQ(t.model->subscriptions.back(), "any");
}

// Time counts from the tick that first sees the recording, not from clock zero: at 1000 the text
// is "00:00". At 76500 the difference is 75500 ms, which is 75 whole seconds, shown as "01:15"
// with the half second dropped.
TEST(EditorTakeClock, RunsDuringATakeAndClearsAtTheStop) {
    EditorUnderTest t;
    t.model->take.recording = true;
    t.now = 1000;
    t.editor->tick();
    EXPECT_EQ(t.editor->currentElapsedText(), "00:00");
    t.now = 1000 + 75'500;
    t.editor->tick();
    EXPECT_EQ(t.editor->currentElapsedText(), "01:15");
    t.model->take.recording = false;
    t.editor->tick();
    EXPECT_EQ(t.editor->currentElapsedText(), "");
    EXPECT_EQ(t.editor->getConnectButton().getButtonText(), "Connect");
    t.model->instance.appLinked = true;
    t.editor->tick();
    EXPECT_EQ(t.editor->getConnectButton().getButtonText(), "Reconnect");
}

// Samples one pixel as the fill colour. This works for a button because only its background is
// drawn here, with no label over the centre.
juce::Colour centreOf(const juce::Image& image) {
    return image.getPixelAt(image.getWidth() / 2, image.getHeight() / 2);
}

// Checks each state twice, as a painted pixel and as the result of buttonFill, so the drawing and
// the colour rule cannot drift apart. The last case sets both flags and expects the pressed
// colour, so a press wins over a hover.
TEST(EditorLookAndFeel, PrimaryButtonColours) {
    RVLookAndFeel lnf;
    juce::TextButton button("Connect");
    button.setComponentID("primary");
    button.setSize(74, 28);
    struct Case {
        bool hovered, pressed;
        juce::uint32 argb;
    };
    for (const Case c :
         {Case{false, false, 0xFFF0F0F0u}, Case{true, false, 0xFFFFFFFFu}, Case{true, true, 0xFFD0D0D0u}}) {
        // The image starts cleared to transparent, so a pixel with alpha 0xFF must come from the
        // drawing itself.
        juce::Image image(juce::Image::ARGB, 74, 28, true);
        juce::Graphics g(image);
        lnf.drawButtonBackground(g, button, {}, c.hovered, c.pressed);
        EXPECT_EQ(centreOf(image).getARGB(), c.argb);
        EXPECT_EQ(RVLookAndFeel::buttonFill("primary", false, c.hovered, c.pressed, true).getARGB(), c.argb);
    }
    // A channel of 0xF0 is 240; times the factor it is 208.7, and dropping the fraction gives 208,
    // which is 0xD0, the pressed fill above.
    EXPECT_EQ(RVColours::darkened(RVColours::text, 0.86956525f).getARGB(), 0xFFD0D0D0u);
}

// Each call paints into a fresh, cleared image of one fixed size, so two results can be compared
// pixel by pixel.
juce::Image drawSwitch(RVLookAndFeel& lnf, juce::ToggleButton& toggle, bool hovered) {
    juce::Image image(juce::Image::ARGB, 260, 28, true);
    juce::Graphics g(image);
    lnf.drawToggleButton(g, toggle, hovered, false);
    return image;
}

TEST(EditorLookAndFeel, ADisabledSwitchIsHalfAlphaAndIgnoresHover) {
    RVLookAndFeel lnf;
    juce::ToggleButton toggle("Record stereo output");
    toggle.setComponentID("switch");
    toggle.setSize(260, 28);
    const auto enabledPlain = drawSwitch(lnf, toggle, false);
    const auto enabledHover = drawSwitch(lnf, toggle, true);
    // Shows first that hovering changes something while enabled; without this, the equality for
    // the disabled switch would prove nothing.
    EXPECT_GT(countDifferentPixels(enabledPlain, enabledHover, 0), 0);  // hover lights the outline

    toggle.setEnabled(false);
    const auto disabledPlain = drawSwitch(lnf, toggle, false);
    const auto disabledHover = drawSwitch(lnf, toggle, true);
    EXPECT_EQ(countDifferentPixels(disabledPlain, disabledHover, 0), 0);
    // The row's fill at half alpha.
    const juce::Colour row = disabledPlain.getPixelAt(100, 3);
    // Half of 255 falls between 127 and 128, so a small tolerance allows for rounding in the
    // blend.
    EXPECT_NEAR(row.getAlpha(), 0x80, 2);
    EXPECT_EQ(enabledPlain.getPixelAt(100, 3).getAlpha(), 0xFF);
}

TEST(EditorFonts, EmbeddedAndMeasured) {
    EXPECT_TRUE(RVFonts::embeddedFontsLoaded());
    // STREQ compares the characters, not the pointers, and fails without crashing if the lookup
    // returns null for an unknown name.
    EXPECT_STREQ(BinaryData::getNamedResourceOriginalFilename("DMSansRegular_ttf"), "DMSans-Regular.ttf");
    EXPECT_STREQ(BinaryData::getNamedResourceOriginalFilename("DMSansBold_ttf"), "DMSans-Bold.ttf");
    EXPECT_STREQ(BinaryData::getNamedResourceOriginalFilename("JetBrainsMonoMedium_ttf"), "JetBrainsMono-Medium.ttf");
    const auto sans = RVFonts::sans(15.0f, true);
    EXPECT_EQ(RVFonts::measureTextWidth(sans, ""), 0.0f);
    EXPECT_EQ(RVFonts::measureTextWidth(sans, "     "), 0.0f);
    // The limits are loose on purpose: they catch a width of the wrong scale without fixing the
    // exact advances of the font.
    const float one = RVFonts::measureTextWidth(sans, "Ravelto");
    EXPECT_GT(one, 30.0f);
    EXPECT_LT(one, 80.0f);
    // Leading and trailing blanks add nothing; the ink alone counts.
    EXPECT_FLOAT_EQ(RVFonts::measureTextWidth(sans, "  Ravelto  "), one);
    EXPECT_GT(RVFonts::measureTextWidth(RVFonts::sans(15.0f, true), "MMMM"),
              RVFonts::measureTextWidth(RVFonts::sans(15.0f, false), "iiii"));
    // Monospaced: every character the same advance.
    const auto mono = RVFonts::mono(12.0f);
    // The narrowest and widest letters are compared, where a proportional font would differ most.
    EXPECT_NEAR(mono.getStringWidthFloat("iiii"), mono.getStringWidthFloat("MMMM"), 0.01f);
}

// The main states against the images kept in golden/. Fonts are rasterised
// by the same FreeType on every machine of the project, so only a few
// anti-aliased edge pixels may differ.
TEST(EditorGolden, MainStatesMatchTheirImages) {
    const juce::File dir(RAVELTO_EDITOR_GOLDEN_DIR);
    for (const auto& scene : editorScenes()) {
        SCOPED_TRACE(scene.name);
        const juce::Image actual = renderScene(scene);
        const juce::File file = dir.getChildFile(scene.name + ".png");
        const juce::Image expected = juce::ImageFileFormat::loadFrom(file);
        // A missing or unreadable image ends the whole test here, so the scenes after it are not
        // compared in that run.
        ASSERT_TRUE(expected.isValid()) << file.getFullPathName();
        const int different = countDifferentPixels(actual, expected, 24);
        // A negative count means that the sizes differ. It has to be ruled out first, since it
        // would pass the upper limit below.
        ASSERT_GE(different, 0) << "size " << actual.getWidth() << "x" << actual.getHeight();
        // The limit grows with the image: 300 x 324 is 97200 pixels, of which 486 may differ.
        EXPECT_LE(different, actual.getWidth() * actual.getHeight() / 200);  // 0.5 %
    }
}

// Guards the comparison above against scenes that all draw the same picture. Each later scene is
// compared with the first one, not with the others, and a negative count for a different size also
// passes as a difference.
TEST(EditorGolden, ScenesDiffer) {
    const auto scenes = editorScenes();
    const juce::Image idle = renderScene(scenes[0]);
    for (std::size_t i = 1; i < scenes.size(); ++i) {
        SCOPED_TRACE(scenes[i].name);
        const juce::Image other = renderScene(scenes[i]);
        EXPECT_NE(countDifferentPixels(idle, other, 24), 0);
    }
}

}  // namespace
}  // namespace ravelto::editor
