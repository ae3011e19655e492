/*
 * Shows the plug-in window and passes the user's input on to the EditorModel it owns. On a timer,
 * tick polls the model, brings the child controls up to date and asks for a repaint; paint then
 * reads the model again and draws everything that is not a child control. Helper functions decide
 * texts, visibility and layout from plain facts, and the code here turns their results into JUCE
 * calls. The advancedExpanded_ flag selects the layout, so window height, control bounds and
 * footer have to follow it together. Values copied from the model into controls are set without
 * notification, so that they do not come back as user input.
 */
#include "editor/PluginEditor.h"

#include <cmath>

#include "editor/RVColours.h"
#include "editor/RVFonts.h"

namespace ravelto::editor {

using namespace ravelto::editor;

namespace {

// Model strings are UTF-8. The plain char pointer constructor of juce::String expects ASCII, so
// names with other characters have to go through here.
juce::String toJuce(const std::string& s) { return juce::String::fromUTF8(s.c_str(), int(s.size())); }

// Cuts fractions off: 10.7 becomes 10.
juce::Rectangle<int> toRect(const Box& b) { return {int(b.x), int(b.y), int(b.w), int(b.h)}; }

// The final true lets JUCE shorten text that is too wide with an ellipsis.
void text(juce::Graphics& g, const juce::String& s, juce::Rectangle<float> area, juce::Justification just) {
    g.drawText(s, area, just, true);
}

}  // namespace

RaveltoEditor::RaveltoEditor(juce::AudioProcessor& instance, std::unique_ptr<EditorModel> m)
    : RaveltoEditor(instance, std::move(m), Options{}) {}

RaveltoEditor::RaveltoEditor(juce::AudioProcessor& instance, std::unique_ptr<EditorModel> m, Options o)
    : juce::AudioProcessorEditor(instance), model_(std::move(m)), options_(std::move(o)) {
    // tick calls millis without checking it, so an empty function is replaced here. Passing one in
    // lets the caller control the take clock.
    if (!options_.millis)
        options_.millis = [] { return juce::Time::getMillisecondCounter(); };
    setLookAndFeel(&lookAndFeel_);
    const InstanceFacts facts = model_->facts();

    // With a remote server the section starts open, so the session code and Connect are at hand.
    // This has to be known before setSize, because the height depends on it.
    advancedExpanded_ = isRemoteHost(facts.serverHost);
    setSize(kEditorWidth, layoutFor(advancedExpanded_).height);

    sourcePicker_.setTextWhenNothingSelected("Receive from: (unassigned)");
    sourcePicker_.onChange = [this] { sourceChosen(); };
    // Added hidden, like the other controls that depend on the role; the sync call that follows
    // decides whether it shows.
    addChildComponent(sourcePicker_);
    syncSourcePicker();

    stemNameField_.setFont(RVFonts::mono(13.0f));
    stemNameField_.setText(toJuce(facts.stemName), juce::dontSendNotification);
    stemNameField_.setColour(juce::TextEditor::textColourId, RVColours::text);
    stemNameField_.setColour(juce::TextEditor::highlightColourId, RVColours::border);
    stemNameField_.setJustification(juce::Justification::centred);
    // Limits the length while typing; commitStemName still passes the text through
    // committedStemName.
    stemNameField_.setInputRestrictions(kStemNameMaxChars);
    stemNameField_.onReturnKey = [this] { commitStemName(); };
    // Leaving the field commits as well, so a name typed without Return is not lost.
    stemNameField_.onFocusLost = [this] { commitStemName(); };
    addChildComponent(stemNameField_);
    syncStemNameField();

    masterRecordSwitch_.setButtonText("Record stereo output");
    masterRecordSwitch_.setComponentID("switch");
    masterRecordSwitch_.setColour(juce::ToggleButton::textColourId, RVColours::text);
    masterRecordSwitch_.setToggleState(facts.masterRecord, juce::dontSendNotification);
    // JUCE has already flipped the toggle when onClick runs, so the state read here is the new
    // one.
    masterRecordSwitch_.onClick = [this] { model_->setMasterRecord(masterRecordSwitch_.getToggleState()); };
    addChildComponent(masterRecordSwitch_);
    syncMasterRecordToggle();

    sessionCodeField_.setFont(RVFonts::mono(13.0f));
    sessionCodeField_.setText(toJuce(facts.sessionCode), juce::dontSendNotification);
    // Remembers what the field was last given. tick compares against it to tell whether the user
    // has changed the text.
    lastSessionCodeText_ = facts.sessionCode;
    sessionCodeField_.setColour(juce::TextEditor::textColourId, RVColours::text);
    sessionCodeField_.setColour(juce::TextEditor::highlightColourId, RVColours::border);
    sessionCodeField_.setJustification(juce::Justification::centred);
    sessionCodeField_.setTextToShowWhenEmpty("Session code", RVColours::textMuted);
    sessionCodeField_.onReturnKey = [this] { connect(); };
    addChildComponent(sessionCodeField_);

    connectButton_.setComponentID("primary");
    connectButton_.setButtonText("Connect");
    connectButton_.setColour(juce::TextButton::textColourOffId, RVColours::bg);
    connectButton_.setColour(juce::TextButton::textColourOnId, RVColours::bg);
    connectButton_.onClick = [this] { connect(); };
    addChildComponent(connectButton_);

    advancedButton_.setComponentID("disclosure");
    advancedButton_.setButtonText("Advanced");
    advancedButton_.setClickingTogglesState(true);
    advancedButton_.setToggleState(advancedExpanded_, juce::dontSendNotification);
    advancedButton_.onClick = [this] { advancedClicked(); };
    // The one control made visible straight away, since the section must be reachable in both
    // layouts.
    addAndMakeVisible(advancedButton_);

    sessionCodeField_.setVisible(advancedExpanded_);
    connectButton_.setVisible(advancedExpanded_);

    applyLayout();
    repaint();
    // 33 ms gives about 30 updates a second.
    if (options_.startTimer)
        startTimer(33);
}

RaveltoEditor::~RaveltoEditor() {
    stopTimer();
    // JUCE components keep a plain pointer to their look and feel. It is cleared here because
    // lookAndFeel_ is a member and is destroyed with the editor.
    setLookAndFeel(nullptr);
}

void RaveltoEditor::resized() { applyLayout(); }

// The picker, the name field and the record switch share one rectangle, so their visibility, set
// by the sync methods, decides which is seen. Hidden controls get bounds too and are in place when
// they appear.
void RaveltoEditor::applyLayout() {
    const Layout l = layoutFor(advancedExpanded_);
    sourcePicker_.setBounds(toRect(l.roleControl));
    stemNameField_.setBounds(toRect(l.roleControl));
    masterRecordSwitch_.setBounds(toRect(l.roleControl));
    sessionCodeField_.setBounds(toRect(l.sessionField));
    connectButton_.setBounds(toRect(l.connectButton));
    advancedButton_.setBounds(toRect(l.disclosure));
}

// Refills the list only when the directory's version has changed, so an unchanged list is not
// cleared and rebuilt on each tick. While the picker is hidden the version is not taken over; a
// change in that time is caught up when it shows again.
void RaveltoEditor::syncSourcePicker() {
    const bool visible = visibleControls(model_->facts()).sourcePicker;
    sourcePicker_.setVisible(visible);
    if (!visible)
        return;
    const std::int64_t version = model_->sourceDirectoryVersion();
    if (version == sourceListVersion_)
        return;
    // Stored before the directory is read. If the directory changes in between, the next tick sees
    // a newer version and rebuilds, where the opposite order could miss the change.
    sourceListVersion_ = version;
    const SourceChoices directory = model_->sourceDirectory();
    const PickerContents contents = pickerContents(directory, model_->facts().subscribedSourceUid);
    // Clearing and selecting without notification keeps sourceChosen from writing a subscription
    // the user did not pick.
    sourcePicker_.clear(juce::dontSendNotification);
    for (const auto& item : contents.items)
        sourcePicker_.addItem(toJuce(item.label), item.id);
    sourcePicker_.setSelectedId(contents.selectedId, juce::dontSendNotification);
}

// Updates visibility and the hint but not the text, so a name being typed is left alone.
void RaveltoEditor::syncStemNameField() {
    const InstanceFacts facts = model_->facts();
    const bool visible = visibleControls(facts).stemNameField;
    stemNameField_.setVisible(visible);
    if (!visible)
        return;
    const std::string hint = ravelto::editor::stemHint(facts.trackName);
    // The hint is derived from the track name, which can change while the window is open;
    // comparing first avoids a repaint per tick.
    if (hint != stemHint_) {
        stemHint_ = hint;
        stemNameField_.setTextToShowWhenEmpty(toJuce(hint), RVColours::textMuted);
        stemNameField_.repaint();
    }
}

// Follows changes the model receives from elsewhere. Setting the state without notification keeps
// it from being written back to the model.
void RaveltoEditor::syncMasterRecordToggle() {
    const InstanceFacts facts = model_->facts();
    masterRecordSwitch_.setVisible(facts.onMasterBus);
    if (facts.onMasterBus && masterRecordSwitch_.getToggleState() != facts.masterRecord)
        masterRecordSwitch_.setToggleState(facts.masterRecord, juce::dontSendNotification);
}

void RaveltoEditor::sourceChosen() {
    std::string uid;
    // When the chosen item does not stand for a subscription the function returns false, and the
    // present one stays.
    if (subscriptionForItem(sourcePicker_.getSelectedId(), model_->sourceDirectory(), uid))
        model_->setSubscription(uid);
}

void RaveltoEditor::commitStemName() {
    model_->setStemName(committedStemName(stemNameField_.getText().toStdString()));
    // Shows what the model now holds, which may differ from what was typed.
    stemNameField_.setText(toJuce(model_->facts().stemName), juce::dontSendNotification);
}

// The model returns the code to show for the input. Storing the same text in lastSessionCodeText_
// marks the field as unedited, so tick may replace it when the model's code changes later.
void RaveltoEditor::connect() {
    const std::string code = model_->connectWithInput(sessionCodeField_.getText().toStdString());
    sessionCodeField_.setText(toJuce(code), juce::dontSendNotification);
    lastSessionCodeText_ = code;
}

void RaveltoEditor::advancedClicked() {
    advancedExpanded_ = !advancedExpanded_;
    advancedButton_.setToggleState(advancedExpanded_, juce::dontSendNotification);
    sessionCodeField_.setVisible(advancedExpanded_);
    connectButton_.setVisible(advancedExpanded_);
    // The flag has to be switched before this, since the height comes from it. applyLayout is also
    // called directly and so does not depend on the resize callback.
    setSize(kEditorWidth, layoutFor(advancedExpanded_).height);
    applyLayout();
    repaint();
}

// Brings the controls up to date first, then the animation and the take clock, and ends with a
// repaint because pulse and meter move even when no fact has changed.
void RaveltoEditor::tick() {
    syncSourcePicker();
    syncStemNameField();
    syncMasterRecordToggle();

    const InstanceFacts facts = model_->facts();
    const juce::String connectText = facts.appLinked ? "Reconnect" : "Connect";
    if (connectButton_.getButtonText() != connectText)
        connectButton_.setButtonText(connectText);

    pulseAngle_ = advancePulse(pulseAngle_);

    if (model_->takeFacts().recording) {
        const std::uint32_t now = options_.millis();
        // The clock starts at the first tick that sees the recording, so a take shows zero elapsed
        // time at first.
        if (!takeClockRunning_) {
            takeStartMs_ = now;
            takeClockRunning_ = true;
        }
        elapsedText_ = ravelto::editor::elapsedText(now - takeStartMs_);
    } else {
        // Resetting the flag makes the next take start from zero again.
        takeClockRunning_ = false;
        elapsedText_.clear();
    }

    // Never over what the user is typing: only while the field is not
    // focused and still shows the code it was last given.
    if (!sessionCodeField_.hasKeyboardFocus(true) &&
        sessionCodeField_.getText().toStdString() == lastSessionCodeText_ &&
        facts.sessionCode != lastSessionCodeText_) {
        // Field and remembered text change together. If the second were left behind, the field
        // would look edited at the next tick and stop following the model.
        sessionCodeField_.setText(toJuce(facts.sessionCode), juce::dontSendNotification);
        lastSessionCodeText_ = facts.sessionCode;
    }
    repaint();
}

// Sets the smoothed level straight to the input, so the next paint starts from there and not from
// the last level shown.
void RaveltoEditor::settleMeter() { meterLevel_ = model_->facts().inputLevel; }

void RaveltoEditor::paint(juce::Graphics& g) {
    // Facts, take and directory are read once per paint and handed down, so that the parts of one
    // frame agree with each other.
    const InstanceFacts facts = model_->facts();
    const TakeFacts take = model_->takeFacts();
    const SourceChoices directory = model_->sourceDirectory();

    g.fillAll(RVColours::bg);
    paintHeader(g, facts);
    paintMainCard(g, facts, directory, take.recording);
    paintMeter(g, facts.inputLevel);

    TakeCardInputs inputs;
    inputs.take = take;
    inputs.linked = facts.appLinked;
    inputs.bypassed = facts.bypassed;
    inputs.sends = instanceSends(facts);
    inputs.elapsed = elapsedText_;
    inputs.queuedFiles = facts.queuedFiles;
    const auto cards = takeCards(inputs);
    // The cards are 42 high: the first ends at 194, which leaves 6 pixels before the second at
    // 200.
    paintTakeCard(g, cards[0], 152.0f);
    paintTakeCard(g, cards[1], 200.0f);
    paintFooter(g, facts, directory);
}

void RaveltoEditor::paintHeader(juce::Graphics& g, const InstanceFacts& facts) {
    // Two overlapping rings centred at x 29.3 and 34.7, with a dot halfway between them at 32.
    g.setColour(RVColours::red);
    g.drawEllipse(24.35f, 20.05f, 9.9f, 9.9f, 1.125f);
    g.drawEllipse(29.75f, 20.05f, 9.9f, 9.9f, 1.125f);
    g.fillEllipse(30.2f, 23.2f, 3.6f, 3.6f);

    const juce::Font titleFont = RVFonts::sans(15.0f, true);
    g.setColour(RVColours::text);
    g.setFont(titleFont);
    text(g, "Ravelto", {51, 15, 130, 20}, juce::Justification::centredLeft);

    const juce::String status = toJuce(linkStatusText(facts.appLinked, facts.serverHost));
    const juce::Font statusFont = RVFonts::sans(10.0f);
    const float titleWidth = RVFonts::measureTextWidth(titleFont, "Ravelto");
    const float statusWidth = RVFonts::measureTextWidth(statusFont, status);
    // Finds the width left for the status text. The title starts at 51 and is followed by a gap of
    // 10, the 7 wide dot and a gap of 6. With a title of 60 that leaves 275 - 134 = 141: a status
    // of 100 keeps its 100, one of 200 gets 141 and is shortened. The floor at 0 prevents a
    // negative width.
    const float s = juce::jmin(juce::jmax(275.0f - (titleWidth + 51.0f + 10.0f + 7.0f + 6.0f), 0.0f), statusWidth);
    g.setColour(facts.appLinked ? RVColours::green : RVColours::textMuted);
    // The dot is placed from the text width, so it stays 6 pixels left of the status whatever its
    // length.
    g.fillEllipse(280.0f - s - 5.0f - 13.0f, 21.5f, 7.0f, 7.0f);
    g.setColour(facts.appLinked ? RVColours::textSec : RVColours::textMuted);
    g.setFont(statusFont);
    // The width is cut to whole pixels but keeps at least 5 more than s, so text that fits is not
    // shortened by rounding.
    g.drawText(status, juce::Rectangle<int>(int(280.0f - s - 5.0f), 15, int(s + 6.0f), 20),
               juce::Justification::centredRight, true);
}

void RaveltoEditor::paintMainCard(juce::Graphics& g, const InstanceFacts& facts, const SourceChoices& directory,
                                  bool recording) {
    g.setColour(RVColours::surface);
    g.fillRoundedRectangle(20.0f, 44.0f, 260.0f, 100.0f, 12.0f);
    g.setColour(RVColours::outline);
    // Moved in by half a pixel so that the 1 pixel line falls on whole pixels along the edge of
    // the fill.
    g.drawRoundedRectangle(20.5f, 44.5f, 259.0f, 99.0f, 12.0f, 1.0f);

    g.setColour(RVColours::textMuted);
    g.setFont(RVFonts::sans(8.5f));
    text(g, "Session", {32, 54, 236, 10}, juce::Justification::topRight);
    g.setFont(RVFonts::mono(12.0f));
    if (facts.sessionCode.empty()) {
        // Stands in for a missing code; fromUTF8 is needed because the dash is not ASCII.
        text(g, juce::String::fromUTF8("—"), {32, 65, 236, 14}, juce::Justification::topRight);
    } else {
        g.setColour(RVColours::text);
        text(g, toJuce(facts.sessionCode), {32, 65, 236, 14}, juce::Justification::topRight);
    }

    const RoleLines lines = roleLines(facts, directory);
    g.setColour(RVColours::text);
    g.setFont(RVFonts::sans(17.0f, true));
    text(g, toJuce(lines.main), {32, 54, 170, 22}, juce::Justification::centredLeft);
    g.setColour(RVColours::textSec);
    g.setFont(RVFonts::sans(10.5f));
    // Ends at 32 + 140 = 172, clear of the recording badge that starts at 180.
    text(g, toJuce(lines.sub), {32, 78, 140, 14}, juce::Justification::centredLeft);

    if (recording) {
        g.setColour(RVColours::red.withAlpha(juce::uint8(0x29)));
        g.fillRoundedRectangle(180.0f, 77.0f, 88.0f, 16.0f, 8.0f);
        const float pulse = pulseOf(pulseAngle_);
        // The floor keeps the dot visible at the low point of the pulse: 0.1 is drawn as 0.4.
        g.setColour(RVColours::red.withAlpha(juce::jmax(0.4f, pulse)));
        g.fillEllipse(187.0f, 82.5f, 5.0f, 5.0f);
        g.setColour(RVColours::red);
        g.setFont(RVFonts::sans(8.5f, true));
        text(g, "RECORDING", {195, 77, 70, 16}, juce::Justification::centredLeft);
    }
}

void RaveltoEditor::paintMeter(juce::Graphics& g, float inputLevel) {
    // Painting has a side effect here: each paint moves the smoothed level one step towards the
    // input, so the speed of the meter depends on how often the window is painted.
    meterLevel_ = smoothMeter(meterLevel_, inputLevel);
    const MeterReading reading = meterReading(meterLevel_);
    for (int i = 0; i < kMeterSegments; ++i) {
        juce::Colour colour = RVColours::card;
        // Segments 0 to lit - 1 are coloured; with lit at 0 the whole row keeps the card colour.
        if (i < reading.lit)
            colour = (meterSegmentIsRed(i) ? RVColours::red : RVColours::textSec).withAlpha(juce::uint8(0xE6));
        g.setColour(colour);
        // Segments are 4.2 wide and 6.2 apart, which leaves gaps of 2; segment 10 starts at 32 +
        // 62 = 94.
        g.fillRoundedRectangle(32.0f + 6.2f * float(i), 100.0f, 4.2f, 12.0f, 1.0f);
    }
    g.setColour(RVColours::text);
    g.setFont(RVFonts::mono(12.0f));
    text(g, juce::String::fromUTF8(reading.readout.c_str()), {220, 99, 48, 14}, juce::Justification::centredRight);
    g.setColour(RVColours::textMuted);
    g.setFont(RVFonts::sans(7.5f));
    text(g, "dB", {220, 112, 48, 9}, juce::Justification::centredRight);
    g.setFont(RVFonts::mono(7.0f));
    // The scale labels have fixed positions. They do not follow the segment spacing or the range
    // of meterReading, so a change to either means moving them by hand.
    text(g, juce::String::fromUTF8("-∞"), {32, 114, 18, 9}, juce::Justification::centredLeft);
    text(g, "-24", {133, 114, 18, 9}, juce::Justification::centred);
    text(g, "-12", {170, 114, 18, 9}, juce::Justification::centred);
    text(g, "-6", {188, 114, 18, 9}, juce::Justification::centred);
    text(g, "0", {198, 114, 18, 9}, juce::Justification::centredRight);
}

// Draws one card with its top edge at y. The state picks the icon: 1 a tick, 2 a pulsing dot, 3 a
// warning, and other values an empty ring. All icons are centred on x 38 and y + 21, the middle of
// the 42 high card, so they do not jump when the state changes.
void RaveltoEditor::paintTakeCard(juce::Graphics& g, const TakeCard& card, float y) {
    g.setColour(RVColours::surface);
    g.fillRoundedRectangle(20.0f, y, 260.0f, 42.0f, 10.0f);
    g.setColour(RVColours::outline);
    g.drawRoundedRectangle(20.5f, y + 0.5f, 259.0f, 41.0f, 10.0f, 1.0f);

    const float pulse = pulseOf(pulseAngle_);
    switch (card.state) {
        case 1: {
            g.setColour(RVColours::green);
            g.fillEllipse(30.0f, y + 13.0f, 16.0f, 16.0f);
            juce::Path check;
            check.startNewSubPath(34.5f, y + 21.5f);
            check.lineTo(37.0f, y + 24.0f);
            check.lineTo(41.5f, y + 18.5f);
            g.setColour(RVColours::bg);
            g.strokePath(check,
                         juce::PathStrokeType(1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
            break;
        }
        case 3:
            g.setColour(RVColours::warn);
            g.drawEllipse(31.0f, y + 14.0f, 14.0f, 14.0f, 1.5f);
            g.setFont(RVFonts::sans(10.0f, true));
            text(g, "!", {30.0f, y + 13.0f, 16.0f, 16.0f}, juce::Justification::centred);
            break;
        case 2:
            // A faint halo that fades with the pulse; limiting the alpha to 0 to 1 keeps it valid
            // for whatever pulseOf returns.
            g.setColour(RVColours::red.withAlpha(juce::jlimit(0.0f, 1.0f, 0.18f * pulse)));
            g.fillEllipse(28.0f, y + 11.0f, 20.0f, 20.0f);
            // Unlike the halo, the dot does not fade below 0.45, so the card can still be read as
            // active.
            g.setColour(RVColours::red.withAlpha(juce::jmax(0.45f, pulse)));
            g.fillEllipse(33.0f, y + 16.0f, 10.0f, 10.0f);
            break;
        default:
            g.setColour(card.dimmed ? RVColours::textMuted.withAlpha(juce::uint8(0x99)) : RVColours::textMuted);
            g.drawEllipse(32.0f, y + 15.0f, 12.0f, 12.0f, 1.5f);
            break;
    }

    const bool hasValue = !card.value.empty();
    // A value needs the column from x 212, so the limit for title and subtitle depends on whether
    // there is one.
    const float limit = takeCardTitleLimit(hasValue);
    const juce::String title = toJuce(card.title);
    juce::Font titleFont = RVFonts::sans(11.5f, true);
    // A title that is too wide gets one smaller size; if it still does not fit, text() shortens
    // it.
    if (RVFonts::measureTextWidth(titleFont, title) > limit)
        titleFont = RVFonts::sans(10.5f, true);
    g.setFont(titleFont);
    g.setColour(card.dimmed ? RVColours::textMuted : RVColours::text);
    text(g, title, {56.0f, y + 7.0f, limit, 14.0f}, juce::Justification::centredLeft);
    g.setFont(RVFonts::sans(9.0f));
    g.setColour(card.dimmed ? RVColours::textMuted.withAlpha(juce::uint8(0xCC)) : RVColours::textMuted);
    text(g, toJuce(card.subtitle), {56.0f, y + 22.0f, limit, 12.0f}, juce::Justification::centredLeft);

    if (hasValue) {
        g.setColour(RVColours::text);
        g.setFont(RVFonts::mono(13.0f));
        text(g, toJuce(card.value), {212.0f, y + 6.0f, 58.0f, 15.0f}, juce::Justification::centredRight);
        g.setColour(RVColours::textMuted);
        g.setFont(RVFonts::sans(8.0f));
        text(g, toJuce(card.valueLabel), {212.0f, y + 22.0f, 58.0f, 10.0f}, juce::Justification::centredRight);
    }
}

void RaveltoEditor::paintFooter(juce::Graphics& g, const InstanceFacts& facts, const SourceChoices& directory) {
    // The footer moves with the Advanced section, so its position comes from the same layout as
    // the window height.
    const float f = layoutFor(advancedExpanded_).footerY;
    g.setColour(RVColours::outline);
    g.fillRect(20.0f, f, 260.0f, 1.0f);
    // The count of stems is shown only when the role on display is Receive.
    if (shownRole(facts) == ravelto::model::Role::Receive) {
        g.setColour(RVColours::textMuted);
        g.setFont(RVFonts::sans(9.5f));
        text(g, "Stems (" + juce::String(int(directory.entries.size())) + ")", {20.0f, f + 5.0f, 260.0f, 12.0f},
             juce::Justification::centredRight);
    }
    if (facts.onMasterBus) {
        const juce::Font badgeFont = RVFonts::sans(8.5f, true);
        // Adds 8 pixels on either side of the text. The right edge stays at 280: a text of 60
        // gives a badge 76 wide that starts at 204.
        const float w = RVFonts::measureTextWidth(badgeFont, "MASTER BUS") + 16.0f;
        g.setColour(RVColours::card);
        g.fillRoundedRectangle(280.0f - w, f + 3.0f, w, 16.0f, 8.0f);
        g.setColour(RVColours::textSec);
        g.setFont(badgeFont);
        text(g, "MASTER BUS", {280.0f - w, f + 3.0f, w, 16.0f}, juce::Justification::centred);
    }
}

}  // namespace ravelto::editor
