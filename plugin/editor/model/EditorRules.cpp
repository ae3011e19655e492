/*
 * Turns readings of the instance, the source directory and the take state into what the editor
 * displays: boxes, texts, picker items, meter figures and take cards. Nothing is kept between
 * calls, so moving values such as the smoothed level and the pulse angle are passed in and
 * returned for the caller to hold. Which control and which lines appear depends on the master-bus
 * flag, the chosen role and the role source taken together. Picker ids form a small contract:
 * pickerContents hands them out and subscriptionForItem reads them back by position in the
 * directory.
 */
#include "editor/model/EditorRules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ravelto::editor {

// The expanded and collapsed forms differ by 36 pixels, one 28-pixel row plus an 8-pixel gap. The
// session field and connect button keep their boxes in both forms; when collapsed they overlap the
// disclosure at 287, so they only have room when expanded.
Layout layoutFor(bool expanded) {
    Layout l;
    l.roleControl = {20, 250, 260, 28};
    l.sessionField = {20, 286, 178, 28};
    l.connectButton = {206, 286, 74, 28};
    l.disclosure = {18, expanded ? 323.0f : 287.0f, 96, 20};
    l.height = expanded ? kHeightExpanded : kHeightCollapsed;
    l.footerY = expanded ? 322.0f : 286.0f;
    return l;
}

bool isRemoteHost(const std::string& host) { return host != "127.0.0.1" && host != "localhost"; }

// At most one flag comes out true, which is what lets the three controls share one box. A Receive
// role with roleSource other than 1 still gets the stem name field, and a Session role with
// roleSource 1 off the master bus gets no control.
ControlVisibility visibleControls(const InstanceFacts& f) {
    ControlVisibility v;
    v.sourcePicker = !f.onMasterBus && f.roleSource == 1 && f.roleUser == model::Role::Receive;
    v.stemNameField = !f.onMasterBus && (f.roleUser == model::Role::Send || f.roleSource != 1);
    v.masterRecordSwitch = f.onMasterBus;
    return v;
}

model::Role shownRole(const InstanceFacts& f) {
    return model::effectiveRoleFor(f.onMasterBus, f.roleUser, f.roleSource);
}

std::string sourceLabel(const SourceEntry& e) { return e.user.empty() ? e.name : e.user + " — " + e.name; }

RoleLines roleLines(const InstanceFacts& f, const SourceChoices& directory) {
    switch (shownRole(f)) {
        case model::Role::Receive: {
            std::string main = "No source selected";
            if (f.subscribedSourceUid == "any") {
                main = "Any source";
            } else if (!f.subscribedSourceUid.empty()) {
                // The first entry with the uid wins, online or not. A uid missing from the
                // directory leaves "No source selected" in place.
                for (const auto& e : directory.entries)
                    if (e.uid == f.subscribedSourceUid) {
                        main = sourceLabel(e);
                        break;
                    }
            }
            return {main, "Playing live"};
        }
        case model::Role::Session:
            return {"Session Mix", "Everyone hears this"};
        case model::Role::Send:
            // Send leaves the switch so that the stem texts below also serve as the function's
            // final return.
            break;
    }
    std::string main = !f.stemName.empty() ? f.stemName : !f.trackName.empty() ? f.trackName : "This track";
    return {main, "Sharing as a stem"};
}

std::string linkStatusText(bool linked, const std::string& host) {
    std::string text = linked ? "Connected" : "Disconnected";
    if (isRemoteHost(host))
        text += " " + host;
    return text;
}

PickerContents pickerContents(const SourceChoices& directory, const std::string& subscribed) {
    PickerContents c;
    c.items.push_back({1, "(unassigned)"});
    c.items.push_back({2, "Any source"});
    int found = 0;
    for (std::size_t i = 0; i < directory.entries.size(); ++i) {
        // Ids 1 to 3 are reserved for fixed items; directory entries start at 100 plus their
        // index, so the second entry is 101.
        const auto& e = directory.entries[i];
        const int id = 100 + int(i);
        c.items.push_back({id, sourceLabel(e) + (e.online ? "" : " (offline)")});
        // Zero means not found yet, so the first of several equal uids is selected. An empty
        // subscription must not match an entry whose uid is empty.
        if (found == 0 && !subscribed.empty() && e.uid == subscribed)
            found = id;
    }
    if (subscribed.empty()) {
        c.selectedId = 1;
    } else if (subscribed == "any") {
        c.selectedId = 2;
    } else if (found != 0) {
        c.selectedId = found;
    } else {
        // A subscription the directory no longer lists gets its own item, so the picker still
        // shows what is bound instead of appearing unassigned.
        c.items.push_back({3, "bound: " + subscribed + " (offline)"});
        c.selectedId = 3;
    }
    return c;
}

// Ids are positions, so the directory must have the same order as the one the picker was built
// from. On false, uid is left untouched.
bool subscriptionForItem(int id, const SourceChoices& directory, std::string& uid) {
    if (id == 1) {
        uid.clear();
        return true;
    }
    if (id == 2) {
        uid = "any";
        return true;
    }
    // The lower bound is tested first because a negative difference would wrap to a huge value in
    // the unsigned cast.
    if (id >= 100 && std::size_t(id - 100) < directory.entries.size()) {
        uid = directory.entries[std::size_t(id - 100)].uid;
        return true;
    }
    return false;
}

std::string stemHint(const std::string& trackName) {
    return trackName.empty() ? "Name this stem" : "Stem: " + trackName;
}

std::string committedStemName(const std::string& text) {
    // Characters, not bytes: a name in any script keeps 64 of them.
    std::size_t i = 0;
    int count = 0;
    while (i < text.size() && count < kStemNameMaxChars) {
        // Plain char may be signed; without the cast, bytes from 0x80 up could turn negative and
        // pass as ASCII.
        const auto lead = static_cast<unsigned char>(text[i]);
        // The high bits of a UTF-8 lead byte give the sequence length: 0xC3, the start of "ü",
        // shifted right by 5 is 6, so 2 bytes. Any other byte counts as one, so the loop moves
        // forward even on malformed text.
        std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xE  ? 3
                             : (lead >> 3) == 0x1E ? 4
                                                   : 1;
        // A sequence cut off at the end of the text must not push the index past it.
        i = std::min(text.size(), i + length);
        ++count;
    }
    return text.substr(0, i);
}

// The weights add up to 1, so a steady input is approached without overshoot. From 1.0 with silent
// input the level goes 0.85, then 0.7225; the speed of the fall therefore depends on how often
// this is called.
float smoothMeter(float previous, float input) { return 0.85f * previous + 0.15f * input; }

MeterReading meterReading(float level) {
    MeterReading r;
    // Written as a negated comparison so that NaN takes this branch along with zero and negative
    // levels, and none of them reaches the logarithm.
    if (!(level > 0.00001f)) {
        r.db = -60.0;
    } else {
        r.db = std::clamp(20.0 * std::log10(double(level)), -60.0, 0.0);
    }
    // The range of -60 to 0 dB maps linearly onto the segments: 0.1 is -20 dB, and 40 / 60 * 30
    // lights 20.
    r.lit = int(std::lround((r.db + 60.0) / 60.0 * kMeterSegments));
    if (r.db <= -59.5) {
        r.readout = "-∞";
    } else {
        char text[16];
        std::snprintf(text, sizeof text, "%.1f", r.db);
        r.readout = text;
    }
    return r;
}

// The index counts from zero. 24 / 30 equals the limit and stays unlit red, while 25 / 30 is above
// it, so red covers indexes 25 to 29.
bool meterSegmentIsRed(int index) { return float(index) / float(kMeterSegments) > 0.8f; }

float advancePulse(float angle) {
    constexpr float kTwoPi = 6.28318530717958647692f;
    angle += kPulseStep;
    // Subtracting a full turn instead of resetting to zero keeps the overshoot, so the pulse
    // doesn't jump. One subtraction is enough for an angle that was already within a turn.
    if (angle > kTwoPi)
        angle -= kTwoPi;
    return angle;
}

// The cosine is mapped to 0..1 and then to 0.3..1, so an indicator dims but doesn't vanish.
float pulseOf(float angle) { return (std::cos(angle) * 0.5f + 0.5f) * 0.7f + 0.3f; }

std::string elapsedText(std::uint32_t elapsedMs) {
    // Part seconds are dropped, and minutes run past 59 because there is no hours field: one hour
    // reads "60:00".
    const std::uint32_t seconds = elapsedMs / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u", seconds / 60, seconds % 60);
    return text;
}

// Off the master bus this is the same condition that shows the stem name field in visibleControls;
// on it, only the master-record switch counts.
bool instanceSends(const InstanceFacts& f) {
    return f.onMasterBus ? f.masterRecord : (f.roleUser == model::Role::Send || f.roleSource != 1);
}

std::array<TakeCard, 2> takeCards(const TakeCardInputs& in) {
    std::array<TakeCard, 2> cards;
    TakeCard& first = cards[0];
    TakeCard& second = cards[1];
    const model::TakeCase c = in.take.takeCase;
    if (c == model::TakeCase::AuNoRecord) {
        first = {"This DAW can't tell the AU when it records", "Use the Ravelto VST3 to send takes", 3, false, {}, {}};
        second = {"Live audio only on this track", "No take is saved from the AU here", 0, true, {}, {}};
    } else if (c == model::TakeCase::LiveOnly) {
        if (in.take.liveScriptState == 0 || in.take.liveScriptState == 1)
            first = {
                "Turn on Ravelto in Live to send takes", "Settings > Tempo & MIDI > Control Surface", 3, false, {}, {}};
        else
            first = {
                "Sending takes from Ableton Live isn't available yet", "This track plays live only", 3, false, {}, {}};
        second = {"Live audio only on this track", "Record in Live as usual; your take stays in Live", 0, true, {}, {}};
    } else {
        if (in.linked && in.take.recording)
            first = {"Take in progress...", "Both sides recording", 2, false, {}, {}};
        else
            first = {"Ready", "Record in your DAW to start a take", 0, false, {}, {}};
        // The promise of a saved take needs a known take case, an active and linked instance that
        // sends, and either a running recording or takeTruthSaid. An Unknown case can show
        // progress on the first card but doesn't get this promise.
        if (c == model::TakeCase::Takes && !in.bypassed && in.linked && in.sends &&
            (in.take.recording || in.take.takeTruthSaid))
            second = {"Take will be saved on both sides", "Lossless copy will replace live audio", 1, false, {}, {}};
        else
            second = {"Takes save on both sides", "Confirmed when your DAW starts recording", 0, true, {}, {}};
    }
    // State 2 is set only by the progress card, so the elapsed time can't land on an idle or
    // attention card.
    if (in.linked && first.state == 2 && !in.elapsed.empty()) {
        first.value = in.elapsed;
        first.valueLabel = "elapsed";
    }
    // Applied after the cases, so queued files show on the second card whatever the take case is.
    if (in.queuedFiles > 0) {
        second.value = std::to_string(in.queuedFiles);
        second.valueLabel = in.queuedFiles == 1 ? "file queued" : "files queued";
    }
    return cards;
}

float takeCardTitleLimit(bool hasValue) { return hasValue ? 154.0f : 214.0f; }

}  // namespace ravelto::editor
