/*
 * Checks the cleaning of names, the choice of the name to show and the layout of stem ids, mainly
 * through tables of inputs and expected results. Many inputs sit within a few bytes of a limit,
 * where a cut could split a character or lose the suffix. Two helpers support this: one builds an
 * id as a string, the other tells whether a text consists of whole characters.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "identity/StemId.h"
#include "identity/StemName.h"

namespace {

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// True when `text` is a sequence of whole UTF-8 characters (no structural
// check beyond lead/continuation counts, which is what a cut can break).
bool wholeUtf8Characters(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the width. A continuation byte in this place gets 0 and is rejected,
        // which is how the rest of a split character is noticed.
        std::size_t width = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        if (width == 0 || i + width > text.size())
            return false;
        for (std::size_t k = 1; k < width; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += width;
    }
    return true;
}

// Builds the string from the returned length, because makeStemId writes no terminating zero.
std::string stemId(std::string_view base, std::string_view randomChars) {
    std::array<char, ravelto::identity::kStemIdMaxBytes> buffer{};
    const std::size_t length = ravelto::identity::makeStemId(base, randomChars, buffer);
    return std::string(buffer.data(), length);
}

}  // namespace

TEST(SanitizeStemName, CleansTrimsAndCutsAtCharacterBoundaries) {
    // Written as bytes, so the lengths do not depend on the encoding of the source.
    const std::string e_acute = "\xC3\xA9";   // 2 bytes
    const std::string euro = "\xE2\x82\xAC";  // 3 bytes
    struct Case {
        std::string input;
        std::string expected;
    };
    // The limit is 64 bytes, so 63 letters and a two-byte character make 65 and the cut falls
    // inside the character. With 62 letters the total is exactly 64 and no cut takes place.
    const Case cases[] = {
        {"Bass", "Bass"},
        {"  Lead Vox  ", "Lead Vox"},
        {"Gtr\tL", "GtrL"},  // tab removed, no space put in
        {"Keys\x7f", "Keys"},
        {"\x01\x02\t\n\x1f", ""},                                // control only
        {" \t  \r\n ", ""},                                      // control and spaces only
        {"Caf" + e_acute, "Caf" + e_acute},                      // multi-byte kept
        {repeat('a', 63) + e_acute, repeat('a', 63)},            // 65 bytes: the split character goes
        {repeat('a', 62) + e_acute, repeat('a', 62) + e_acute},  // exactly 64: untouched
        {repeat('a', 63) + euro, repeat('a', 63)},
        {repeat('a', 64) + "b", repeat('a', 64)},
        {"  " + repeat('a', 64), repeat('a', 64)},  // trimmed before the cut
        // A cut that lands right after a whole character still gives it up.
        {repeat('a', 62) + e_acute + "b", repeat('a', 62)},
    };
    for (const auto& c : cases) {
        const std::string got = ravelto::identity::sanitizeStemName(c.input);
        EXPECT_EQ(got, c.expected) << '"' << c.input << '"';
        EXPECT_LE(got.size(), ravelto::identity::kStemNameMaxBytes);
        EXPECT_TRUE(wholeUtf8Characters(got)) << '"' << c.input << '"';
    }
}

// A name counts as missing when nothing is left after cleaning: "\t" as the stem name falls
// through to "Master" or to the track name. A chosen name such as " Mix " wins even on the master
// bus while recording the master.
TEST(ResolveStemName, StemNameThenTrackNameThenFallback) {
    struct Case {
        bool masterRecord;
        bool onMasterBus;
        const char* stemName;
        const char* trackName;
        const char* expected;
    };
    const Case cases[] = {
        {true, true, "", "Stereo Out", "Master"},   {false, true, "", "Stereo Out", "Stereo Out"},
        {true, true, " Mix ", "Stereo Out", "Mix"}, {true, true, "\t", "Out", "Master"},
        {true, false, "", "Bass", "Bass"},  // master record only matters on the master bus
        {false, false, "Lead", "Bass", "Lead"},     {false, false, "", "  Bass 2 ", "Bass 2"},
        {false, false, " \t", "\x01\x02", "Track"}, {false, true, "", "\x01", "Track"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ravelto::identity::resolveStemName(c.masterRecord, c.onMasterBus, c.stemName, c.trackName),
                  c.expected)
            << c.masterRecord << c.onMasterBus << " '" << c.stemName << "' '" << c.trackName << "'";
}

// The master bus decides before the track name is looked at, so an empty name there still gives
// "master".
TEST(StemId, BaseIsMasterTrackNameOrTrack) {
    EXPECT_EQ(ravelto::identity::stemIdBase(true, "Stereo Out"), "master");
    EXPECT_EQ(ravelto::identity::stemIdBase(true, ""), "master");
    EXPECT_EQ(ravelto::identity::stemIdBase(false, ""), "Track");
    EXPECT_EQ(ravelto::identity::stemIdBase(false, "Bass"), "Bass");
    EXPECT_EQ(ravelto::identity::stemIdBase(false, "Track 1"), "Track 1");
}

TEST(StemId, LayoutAndLongBasesKeepTheSuffix) {
    const std::string e_acute = "\xC3\xA9";
    const std::string euro = "\xE2\x82\xAC";
    struct Case {
        std::string base;
        std::string expected;
    };
    // The base has 59 bytes of room beside "#3f0a". For 58 letters, a two-byte character and "b",
    // byte 59 is a continuation byte, so the cut steps back to 58. For 57 letters and a three-byte
    // character it steps back twice, to 57.
    const Case cases[] = {
        {"Bass", "Bass#3f0a"},
        {"master", "master#3f0a"},
        {repeat('a', 59), repeat('a', 59) + "#3f0a"},  // exactly 64: no cut
        {repeat('a', 60), repeat('a', 59) + "#3f0a"},
        {repeat('a', 70), repeat('a', 59) + "#3f0a"},
        {repeat('a', 59) + e_acute, repeat('a', 59) + "#3f0a"},                   // character after the room
        {repeat('a', 58) + e_acute + "b", repeat('a', 58) + "#3f0a"},             // would split: whole character goes
        {repeat('a', 57) + e_acute + "bb", repeat('a', 57) + e_acute + "#3f0a"},  // fits whole
        {repeat('a', 57) + euro + "b", repeat('a', 57) + "#3f0a"},
        {repeat('a', 56) + euro + "b", repeat('a', 56) + euro + "#3f0a"},
    };
    for (const auto& c : cases) {
        const std::string id = stemId(c.base, "3f0a");
        EXPECT_EQ(id, c.expected) << c.base.size() << "-byte base";
        EXPECT_LE(id.size(), ravelto::identity::kStemIdMaxBytes);
        // The length alone would not show a character cut in half, so the content is checked as
        // well.
        EXPECT_TRUE(wholeUtf8Characters(id));
    }
    // Only the first 4 random characters are used.
    EXPECT_EQ(stemId("Bass", "3f0a9c41-aaaa"), "Bass#3f0a");
}

// Both ids keep the same 59 bytes of the name, so the suffix alone tells them apart.
TEST(StemId, TwoTracksWithTheSameLongNameGetDifferentIds) {
    const std::string longName = "Drum Room Mic Left (ambient, far) - overheads bus send take 12 alt";
    // Makes sure that the name is long enough to be cut; a shorter one would not test the case.
    ASSERT_GT(longName.size(), 64u);
    const std::string first = stemId(ravelto::identity::stemIdBase(false, longName), "3f0a");
    const std::string second = stemId(ravelto::identity::stemIdBase(false, longName), "9c41");
    EXPECT_NE(first, second);
    EXPECT_EQ(first.size(), 64u);
    EXPECT_EQ(first.substr(59), "#3f0a");
    EXPECT_EQ(second.substr(59), "#9c41");
}

// No character starts anywhere in this input, so stepping back three bytes from 59 finds no
// boundary and the cut stays at 59. With the suffix that makes 64. Whole characters are not
// checked, as the input has none.
TEST(StemId, MalformedUtf8StillFits) {
    const std::string continuationOnly(70, '\x80');
    const std::string id = stemId(continuationOnly, "3f0a");
    EXPECT_EQ(id.size(), 64u);
    EXPECT_EQ(id.substr(59), "#3f0a");
}
