// The editor's decisions as tables: layout and window sizes, which control
// each role shows, the take cards, the meter, the source picker, the texts.

#include <gtest/gtest.h>

#include <string>

#include "editor/model/EditorRules.h"

namespace ravelto::editor {
namespace {

using model::Role;
using model::TakeCase;

// Runs both window forms through the same checks: the three upper boxes must stay put while the
// disclosure, height and footer each move by 36 pixels. Host checks follow, because the status
// text names the host only when it is remote.
TEST(EditorLayout, BoundsAndWindowSizes) {
    struct Case {
        bool expanded;
        Box disclosure;
        int height;
        float footer;
    };
    const Case cases[] = {{true, {18, 323, 96, 20}, 360, 322}, {false, {18, 287, 96, 20}, 324, 286}};
    for (const auto& c : cases) {
        const Layout l = layoutFor(c.expanded);
        EXPECT_EQ(l.roleControl, (Box{20, 250, 260, 28}));
        EXPECT_EQ(l.sessionField, (Box{20, 286, 178, 28}));
        EXPECT_EQ(l.connectButton, (Box{206, 286, 74, 28}));
        EXPECT_EQ(l.disclosure, c.disclosure);
        EXPECT_EQ(l.width, 300);
        EXPECT_EQ(l.height, c.height);
        EXPECT_EQ(l.footerY, c.footer);
    }
    EXPECT_FALSE(isRemoteHost("127.0.0.1"));
    EXPECT_FALSE(isRemoteHost("localhost"));
    EXPECT_TRUE(isRemoteHost("studio.lan"));
    EXPECT_EQ(linkStatusText(true, "localhost"), "Connected");
    EXPECT_EQ(linkStatusText(false, "studio.lan"), "Disconnected studio.lan");
}

// Builds facts with only the three role inputs set. Names and the subscribed uid stay empty, so a
// test adds just the text it is about.
InstanceFacts role(bool master, Role user, int source) {
    InstanceFacts f;
    f.onMasterBus = master;
    f.roleUser = user;
    f.roleSource = source;
    return f;
}

// Checks the visible control and the two text lines from the same facts, so a role can't change
// one without the other being noticed.
TEST(EditorRoles, ControlsAndLines) {
    struct Case {
        const char* what;
        InstanceFacts facts;
        bool picker, stem, master;
        const char* main;
        const char* sub;
    };
    // Both names are set here to prove that the stem name takes precedence over the track name.
    InstanceFacts named = role(false, Role::Send, 0);
    named.stemName = "Lead vocal";
    named.trackName = "Vox";
    // A Send role chosen with source 1 must keep the stem name field, unlike Receive, which loses
    // it under the same source.
    InstanceFacts track = role(false, Role::Send, 1);
    track.trackName = "Vox";
    InstanceFacts receiveAny = role(false, Role::Receive, 1);
    receiveAny.subscribedSourceUid = "any";
    InstanceFacts receiveKnown = role(false, Role::Receive, 1);
    receiveKnown.subscribedSourceUid = "u2";
    // This uid is missing from the directory below, which must read as no source selected and not
    // as the raw uid.
    InstanceFacts receiveGone = role(false, Role::Receive, 1);
    receiveGone.subscribedSourceUid = "gone";
    const Case cases[] = {
        {"automatic send with a stem name", named, false, true, false, "Lead vocal", "Sharing as a stem"},
        {"user send, track name", track, false, true, false, "Vox", "Sharing as a stem"},
        {"send with no names", role(false, Role::Send, 0), false, true, false, "This track", "Sharing as a stem"},
        {"receive, any", receiveAny, true, false, false, "Any source", "Playing live"},
        {"receive, known source", receiveKnown, true, false, false, "Ana — Guitar", "Playing live"},
        {"receive, unknown source", receiveGone, true, false, false, "No source selected", "Playing live"},
        {"receive chosen but automatic", role(false, Role::Receive, 0), false, true, false, "This track",
         "Sharing as a stem"},
        {"master bus", role(true, Role::Send, 0), false, false, true, "Session Mix", "Everyone hears this"},
        {"session chosen off the master bus", role(false, Role::Session, 1), false, false, false, "Session Mix",
         "Everyone hears this"},
    };
    // One entry has no user and the other is offline, covering both label forms. The offline one
    // is the known source in the table, and the main line names it without an offline mark.
    SourceChoices dir;
    dir.entries = {{"u1", "", "Drums", true}, {"u2", "Ana", "Guitar", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto v = visibleControls(c.facts);
        EXPECT_EQ(v.sourcePicker, c.picker);
        EXPECT_EQ(v.stemNameField, c.stem);
        EXPECT_EQ(v.masterRecordSwitch, c.master);
        const auto lines = roleLines(c.facts, dir);
        EXPECT_EQ(lines.main, c.main);
        EXPECT_EQ(lines.sub, c.sub);
    }
}

// Follows ids both ways: from a subscription to the selected item, then from an item back to the
// uid it subscribes to.
TEST(EditorSourcePicker, Items) {
    SourceChoices dir;
    dir.entries = {{"u1", "", "Drums", true}, {"u2", "Ana", "Guitar", false}};
    const std::vector<PickerItem> base = {
        {1, "(unassigned)"}, {2, "Any source"}, {100, "Drums"}, {101, "Ana — Guitar (offline)"}};
    struct Case {
        const char* subscribed;
        int selected;
        bool extra;
    };
    // The unknown uid "zz" is the one case that adds an item, id 3 at the end of the list; the
    // other subscriptions must leave the list as it is.
    const Case cases[] = {{"", 1, false}, {"any", 2, false}, {"u2", 101, false}, {"zz", 3, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subscribed);
        const auto contents = pickerContents(dir, c.subscribed);
        EXPECT_EQ(contents.selectedId, c.selected);
        auto expected = base;
        if (c.extra)
            expected.push_back({3, std::string("bound: ") + c.subscribed + " (offline)"});
        EXPECT_EQ(contents.items, expected);
    }
    // Starts non-empty so that the check on item 1 proves the uid is cleared and not merely left
    // alone.
    std::string uid = "x";
    EXPECT_TRUE(subscriptionForItem(1, dir, uid));
    EXPECT_EQ(uid, "");
    EXPECT_TRUE(subscriptionForItem(2, dir, uid));
    EXPECT_EQ(uid, "any");
    EXPECT_TRUE(subscriptionForItem(101, dir, uid));
    EXPECT_EQ(uid, "u2");
    EXPECT_FALSE(subscriptionForItem(102, dir, uid));  // the directory shrank since
    // Item 3 only displays the binding that already exists, so choosing it yields no new
    // subscription.
    EXPECT_FALSE(subscriptionForItem(3, dir, uid));
}

// The limit is tried with text over it, text under it and text whose characters take more than one
// byte.
TEST(EditorStemName, HintAndCommit) {
    EXPECT_EQ(stemHint("Bass"), "Stem: Bass");
    EXPECT_EQ(stemHint(""), "Name this stem");
    EXPECT_EQ(committedStemName(std::string(70, 'x')), std::string(64, 'x'));
    EXPECT_EQ(committedStemName("short"), "short");
    // Each "ü" is two bytes in UTF-8, so 64 kept characters make 128 bytes. A limit counted in
    // bytes would leave only 32 characters.
    std::string wide;
    for (int i = 0; i < 70; ++i)
        wide += "ü";
    EXPECT_EQ(committedStemName(wide).size(), 128u);
}

TEST(EditorMeter, SegmentsAndReadout) {
    struct Case {
        float level;
        int lit;
        const char* readout;
    };
    // The levels sit on the edges of the rules. 0.001 is -60 dB and reads "-∞", while 0.0011 is
    // about -59.2 dB and gets a number although 0.4 of a segment still rounds to none. 0.5 is
    // about -6.02 dB, which gives 26.99 segments and rounds to 27. 4.0 is above full scale and is
    // held at 0 dB.
    const Case cases[] = {
        {0.0f, 0, "-∞"},    {0.000005f, 0, "-∞"}, {0.001f, 0, "-∞"}, {0.0011f, 0, "-59.2"},     {0.1f, 20, "-20.0"},
        {0.5f, 27, "-6.0"}, {1.0f, 30, "0.0"},    {4.0f, 30, "0.0"}, {0.0316228f, 15, "-30.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        const auto r = meterReading(c.level);
        EXPECT_EQ(r.lit, c.lit);
        EXPECT_EQ(r.readout, c.readout);
    }
    // Only the 26th to the 30th segments are red: 25 lit segments show none.
    int red = 0;
    for (int i = 0; i < kMeterSegments; ++i)
        red += meterSegmentIsRed(i) ? 1 : 0;
    EXPECT_EQ(red, 5);
    EXPECT_FALSE(meterSegmentIsRed(24));
    EXPECT_TRUE(meterSegmentIsRed(25));
    // With one input at zero, each line isolates one weight of the smoothing.
    EXPECT_FLOAT_EQ(smoothMeter(1.0f, 0.0f), 0.85f);
    EXPECT_FLOAT_EQ(smoothMeter(0.0f, 1.0f), 0.15f);
}

// Covers a plain step, a step across the full turn and both ends of the brightness range: cos 0
// gives 1.0 and cos of half a turn gives 0.3.
TEST(EditorPulse, AdvancesAndWraps) {
    EXPECT_FLOAT_EQ(advancePulse(0.0f), 0.13962634f);
    EXPECT_NEAR(advancePulse(6.2f), 6.2f + 0.13962634f - 6.2831853f, 1e-5f);  // wraps past a full turn
    EXPECT_FLOAT_EQ(pulseOf(0), 1.0f);
    EXPECT_FLOAT_EQ(pulseOf(3.14159265f), 0.3f);
    EXPECT_EQ(elapsedText(0), "00:00");
    // One millisecond short of 84 seconds must still read 83 seconds, so the text is cut and not
    // rounded.
    EXPECT_EQ(elapsedText(83'999), "01:23");
}

// Whole cards are compared, so the state, the dimming and the right-hand value are held as firmly
// as the texts.
TEST(EditorTakeCards, Table) {
    struct Case {
        const char* what;
        TakeCardInputs in;
        TakeCard first, second;
    };
    // The elapsed text is filled in for every case, so a card expected without a value also proves
    // that the time is held back outside a running take. The three flags after the script state
    // are linked, recording and said, in that order; swapping them would still compile.
    auto inputs = [](TakeCase takeCase, int script, bool linked, bool recording, bool said, bool bypassed, bool sends) {
        TakeCardInputs in;
        in.take = {takeCase, script, recording, said};
        in.linked = linked;
        in.bypassed = bypassed;
        in.sends = sends;
        in.elapsed = "01:05";
        return in;
    };
    const TakeCard ready{"Ready", "Record in your DAW to start a take", 0, false, {}, {}};
    const TakeCard inProgress{"Take in progress...", "Both sides recording", 2, false, "01:05", "elapsed"};
    const TakeCard willSave{
        "Take will be saved on both sides", "Lossless copy will replace live audio", 1, false, {}, {}};
    const TakeCard saveBoth{"Takes save on both sides", "Confirmed when your DAW starts recording", 0, true, {}, {}};
    const TakeCard liveOnly{
        "Live audio only on this track", "Record in Live as usual; your take stays in Live", 0, true, {}, {}};
    // Most rows change one condition against a neighbour. The AU row has recording, link and
    // sending all on, so the take case alone must suppress the promise. The row said before but
    // idle pairs a Ready card with a promise, showing that the two cards are decided separately.
    const Case cases[] = {
        {"AU that cannot tell",
         inputs(TakeCase::AuNoRecord, -1, true, true, true, false, true),
         {"This DAW can't tell the AU when it records", "Use the Ravelto VST3 to send takes", 3, false, {}, {}},
         {"Live audio only on this track", "No take is saved from the AU here", 0, true, {}, {}}},
        {"Live with its script reported",
         inputs(TakeCase::LiveOnly, 0, true, false, false, false, true),
         {"Turn on Ravelto in Live to send takes", "Settings > Tempo & MIDI > Control Surface", 3, false, {}, {}},
         liveOnly},
        {"Live, script unknown",
         inputs(TakeCase::LiveOnly, -1, true, false, false, false, true),
         {"Sending takes from Ableton Live isn't available yet", "This track plays live only", 3, false, {}, {}},
         liveOnly},
        {"idle and linked", inputs(TakeCase::Takes, -1, true, false, false, false, true), ready, saveBoth},
        {"recording, linked", inputs(TakeCase::Takes, -1, true, true, false, false, true), inProgress, willSave},
        {"recording, not linked", inputs(TakeCase::Takes, -1, false, true, false, false, true), ready, saveBoth},
        {"said before, idle", inputs(TakeCase::Takes, -1, true, false, true, false, true), ready, willSave},
        {"bypassed never promises", inputs(TakeCase::Takes, -1, true, true, true, true, true), inProgress, saveBoth},
        {"a track that does not send", inputs(TakeCase::Takes, -1, true, true, true, false, false), inProgress,
         saveBoth},
        {"unknown take case", inputs(TakeCase::Unknown, -1, true, true, true, false, true), inProgress, saveBoth},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto cards = takeCards(c.in);
        EXPECT_EQ(cards[0], c.first);
        EXPECT_EQ(cards[1], c.second);
    }
    // The count is tried at 1 and 3 because the label switches between singular and plural. These
    // inputs are idle, so the value appears without a running take.
    TakeCardInputs files = inputs(TakeCase::Takes, -1, true, false, false, false, true);
    files.queuedFiles = 1;
    EXPECT_EQ(takeCards(files)[1].value, "1");
    EXPECT_EQ(takeCards(files)[1].valueLabel, "file queued");
    files.queuedFiles = 3;
    EXPECT_EQ(takeCards(files)[1].valueLabel, "files queued");
    EXPECT_EQ(takeCardTitleLimit(true), 154.0f);
    EXPECT_EQ(takeCardTitleLimit(false), 214.0f);
}

// On the master bus the record switch decides, whatever the role. Off it, Receive with source 0
// still sends, while Receive or Session with source 1 does not.
TEST(EditorTakeCards, WhoSends) {
    InstanceFacts master = role(true, Role::Send, 0);
    EXPECT_FALSE(instanceSends(master));
    master.masterRecord = true;
    EXPECT_TRUE(instanceSends(master));
    EXPECT_TRUE(instanceSends(role(false, Role::Send, 0)));
    EXPECT_TRUE(instanceSends(role(false, Role::Receive, 0)));
    EXPECT_FALSE(instanceSends(role(false, Role::Receive, 1)));
    EXPECT_FALSE(instanceSends(role(false, Role::Session, 1)));
}

}  // namespace
}  // namespace ravelto::editor
