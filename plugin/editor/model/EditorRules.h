#pragma once

// The editor's decisions that need no drawing: layout, which control shows
// for which role, the take cards, the meter, the source picker, the texts of
// the main card. Kept apart from JUCE so they are tested as tables.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "editor/model/EditorModel.h"

namespace ravelto::editor {

struct Box {
    float x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Box&) const = default;
};

inline constexpr int kEditorWidth = 300;
inline constexpr int kHeightExpanded = 360;
inline constexpr int kHeightCollapsed = 324;
inline constexpr int kStemNameMaxChars = 64;

struct Layout {
    Box roleControl;  // source picker, stem name field and master-record switch share it
    Box sessionField;
    Box connectButton;
    Box disclosure;
    int width = kEditorWidth;
    int height = kHeightCollapsed;
    float footerY = 286;
};

Layout layoutFor(bool advancedExpanded);

// A host the user typed, as opposed to this machine.
bool isRemoteHost(const std::string& host);

// Which role-dependent control is visible.
struct ControlVisibility {
    bool sourcePicker = false;
    bool stemNameField = false;
    bool masterRecordSwitch = false;
};
ControlVisibility visibleControls(const InstanceFacts& facts);

// The role the editor shows: the instance's effective role.
model::Role shownRole(const InstanceFacts& facts);

struct RoleLines {
    std::string main;
    std::string sub;
};
RoleLines roleLines(const InstanceFacts& facts, const SourceChoices& directory);

// "Connected"/"Disconnected", then the host when it is not this machine.
std::string linkStatusText(bool linked, const std::string& serverHost);

// user + " — " + name, or the name alone.
std::string sourceLabel(const SourceEntry& entry);

struct PickerItem {
    int id = 0;
    std::string label;
    bool operator==(const PickerItem&) const = default;
};
struct PickerContents {
    std::vector<PickerItem> items;
    int selectedId = 1;
};
PickerContents pickerContents(const SourceChoices& directory, const std::string& subscribedUid);
// What choosing item `id` subscribes to; false for an id that names nothing.
bool subscriptionForItem(int id, const SourceChoices& directory, std::string& uid);

// The stem name field's hint.
std::string stemHint(const std::string& trackName);
// The field's text as stored: its first 64 characters.
std::string committedStemName(const std::string& fieldText);

// The input meter.
inline constexpr int kMeterSegments = 30;
struct MeterReading {
    double db = -60.0;
    int lit = 0;
    std::string readout;  // "-∞" or one decimal
};
float smoothMeter(float previous, float input);
MeterReading meterReading(float level);
bool meterSegmentIsRed(int index);

// Pulsing indicators.
inline constexpr float kPulseStep = 0.13962634f;
float advancePulse(float angle);
float pulseOf(float angle);

// "%02d:%02d" of a take's elapsed milliseconds.
std::string elapsedText(std::uint32_t elapsedMs);

// The two take cards.
struct TakeCard {
    std::string title;
    std::string subtitle;
    int state = 0;  // 0 idle, 1 done, 2 active, 3 attention
    bool dimmed = false;
    std::string value;  // right-hand value, empty when none
    std::string valueLabel;
    bool operator==(const TakeCard&) const = default;
};
struct TakeCardInputs {
    TakeFacts take;
    bool linked = false;
    bool bypassed = false;
    bool sends = false;
    std::string elapsed;
    std::int32_t queuedFiles = 0;
};
std::array<TakeCard, 2> takeCards(const TakeCardInputs& in);
// Whether this instance's audio ends up in a take.
bool instanceSends(const InstanceFacts& facts);

// Titles wider than this (in pixels) are drawn one size smaller.
float takeCardTitleLimit(bool hasValue);

}  // namespace ravelto::editor
