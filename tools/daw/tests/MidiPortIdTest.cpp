// midi-port-id against modelled MIDI sources.
#include <gtest/gtest.h>

#include "daw/MidiPortId.h"
#include "daw/tests/DawFakes.h"

namespace ravelto::daw::testing {
namespace {

// Runs midi-port-id in process through runMidiPortId against a FakeMidi whose source list each
// test fills in, then checks the exit status, the printed text and what was written to the fake. A
// source is listed as name, current id and, where a write is to be refused, the status it returns
// and the service to report as missing. Arguments are checked before any source is changed, then
// the source is looked up by name and its id is written only if it differs.
struct UsageCase {
    std::vector<std::string> args;
    std::string err;
};

TEST(MidiPortId, UsageAndIdErrorsExitWithTwo) {
    const UsageCase cases[] = {
        {{}, "usage: midi-port-id <port-name> <int32-id>\n"},
        {{"Port"}, "usage: midi-port-id <port-name> <int32-id>\n"},
        {{"Port", "1", "2"}, "usage: midi-port-id <port-name> <int32-id>\n"},
        {{"Port", "0"}, "error: id must be a positive 32-bit signed integer (got '0')\n"},
        {{"Port", "-5"}, "error: id must be a positive 32-bit signed integer (got '-5')\n"},
        {{"Port", "abc"}, "error: id must be a positive 32-bit signed integer (got 'abc')\n"},
        {{"Port", "2147483648"}, "error: id must be a positive 32-bit signed integer (got '2147483648')\n"},
    };
    for (const UsageCase& c : cases) {
        FakeMidi midi;
        // The source carries the requested name, so a write count of zero shows that the arguments
        // stopped the run and not a failed lookup. 2147483648 is one past the largest int32.
        midi.sources = {{"Port", 1}};
        const ToolRun result = runMidiPortId(c.args, midi);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(midi.sources[0].writes, 0);
    }
}

TEST(MidiPortId, PlusSignIsAcceptedAndOnlyTheFirstNamesakeChanges) {
    FakeMidi midi;
    // The nameless source comes first, so the search has to step over it. Of the two namesakes,
    // index 2 goes from 7 to 42 and index 3 keeps its 8.
    midi.sources = {{std::nullopt, 1}, {"Other", 5}, {"Ravelto", 7}, {"Ravelto", 8}};
    const ToolRun result = runMidiPortId({"Ravelto", "+42"}, midi);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "midi-port-id: 'Ravelto' -> 42\n");
    EXPECT_EQ(midi.sources[2].id, 42);
    EXPECT_EQ(midi.sources[3].id, 8);
    EXPECT_EQ(midi.sources[3].writes, 0);
}

TEST(MidiPortId, SecondRunWritesNothing) {
    FakeMidi midi;
    midi.sources = {{"Ravelto", 7}};
    EXPECT_EQ(runMidiPortId({"Ravelto", "42"}, midi).out, "midi-port-id: 'Ravelto' -> 42\n");
    // Uses the same fake, which now holds 42, so the write count must stay at 1 over both runs.
    const ToolRun again = runMidiPortId({"Ravelto", "42"}, midi);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "midi-port-id: 'Ravelto' already at 42\n");
    EXPECT_EQ(midi.sources[0].writes, 1);
}

TEST(MidiPortId, UnreadableIdIsWritten) {
    FakeMidi midi;
    // With no current id to compare with 9, the tool must write and not report the source as
    // already set.
    midi.sources = {{"Ravelto", std::nullopt}};
    EXPECT_EQ(runMidiPortId({"Ravelto", "9"}, midi).status, 0);
    EXPECT_EQ(midi.sources[0].writes, 1);
}

TEST(MidiPortId, NoSuchSourceExitsWithThree) {
    FakeMidi midi;
    // These differ from the requested name only in case and in a trailing space, so both must fail
    // to match.
    midi.sources = {{"ravelto", 1}, {"Ravelto ", 2}};
    midi.problem = "ALSA sequencer unavailable: No such file or directory";
    const ToolRun result = runMidiPortId({"Ravelto", "3"}, midi);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err,
              "[midi-port-id] ALSA sequencer unavailable: No such file or directory\n"
              "error: no MIDI source named 'Ravelto'\n");
}

TEST(MidiPortId, RefusedWriteExitsWithFourAndNamesAMissingService) {
    FakeMidi midi;
    midi.sources = {{"Ravelto", std::nullopt, -4, "MIDI source unique ids (CoreMIDI, macOS only)"}};
    const ToolRun result = runMidiPortId({"Ravelto", "42"}, midi);
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "[midi-port-id] not available on this platform: MIDI source unique ids (CoreMIDI, macOS only)\n"
              "error: MIDIObjectSetIntegerProperty('Ravelto', 42) returned OSStatus -4\n");

    // Reuses the fake with no missing service named: the whole error text is then the one status
    // line, without the platform notice of the first run.
    midi.sources = {{"Ravelto", 1, -10835, nullptr}};
    EXPECT_EQ(runMidiPortId({"Ravelto", "42"}, midi).err,
              "error: MIDIObjectSetIntegerProperty('Ravelto', 42) returned OSStatus -10835\n");
}

}  // namespace
}  // namespace ravelto::daw::testing
