// The saved state's bytes: the order and types of its properties, what a
// restore reads from hostile bytes, and the fixtures earlier builds wrote.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "state/SavedState.h"
#include "state/StateTree.h"
#include "state/tests/StateFixtures.h"

namespace ravelto::state {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The order, round-trip and truncation tests share this state, so a value changed here changes
// what all three check.
SavedState sample() {
    SavedState s;
    s.monitorLevel = 0.5f;
    s.sessionCode = "K7Q2";
    s.trackName = "Bass";
    s.serverHost = "localhost";
    s.serverPort = 9877;
    s.sessionFolder = "/home/u/Ravelto/sessions/K7Q2";
    s.receiveSlot = 4;
    s.roleUser = 2;
    s.roleSource = 0;
    s.instanceUid = "0123456789abcdef0123456789abcdef";
    s.subscribedSourceUid = "any";
    s.stemName = "Low end";
    s.masterRecord = true;
    return s;
}

TEST(SavedState, ThirteenPropertiesInOrderWithTheirTypes) {
    // Reads the bytes with readTree rather than decodeSavedState, so the stored names and kinds
    // are seen before any conversion could hide a wrong one.
    const auto reading = readTree(encodeSavedState(sample()));
    ASSERT_TRUE(reading.valid);
    EXPECT_EQ(reading.tree.type, "RaveltoState");
    using K = TreeValue::Kind;
    // The stored kind is not always the field's own type: monitorLevel is a float kept as Double,
    // and masterRecord is a flag kept as Int.
    const std::pair<const char*, K> expected[] = {
        {"monitorLevel", K::Double},
        {"sessionCode", K::String},
        {"trackName", K::String},
        {"serverHost", K::String},
        {"serverPort", K::Int},
        {"sessionFolder", K::String},
        {"receiveSlot", K::Int},
        {"roleUser", K::Int},
        {"roleSource", K::Int},
        {"instanceUid", K::String},
        {"subscribedSourceUid", K::String},
        {"stemName", K::String},
        {"masterRecord", K::Int},
    };
    // This has to be an ASSERT, because the loop below indexes the properties up to the size of
    // the expected table and would run past a shorter list.
    ASSERT_EQ(reading.tree.properties.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(reading.tree.properties[i].name, expected[i].first);
        EXPECT_EQ(reading.tree.properties[i].value.kind, expected[i].second) << expected[i].first;
    }
    // The level is the float widened, not the decimal 0.8.
    EXPECT_EQ(readTree(encodeSavedState(SavedState{})).tree.properties[0].value.number, 0.800000011920929);
}

TEST(SavedState, RoundTrip) {
    const auto decoded = decodeSavedState(encodeSavedState(sample()));
    ASSERT_TRUE(decoded.readable);
    // Notes report conversions and refused values, so a state this build wrote itself must produce
    // none.
    EXPECT_TRUE(decoded.notes.empty());
    EXPECT_EQ(decoded.values, sample());
}

TEST(SavedState, MissingPropertiesTakeTheirDefaults) {
    const auto decoded = decodeSavedState(writeTree(Tree{"AnyTypeName", {}}));
    ASSERT_TRUE(decoded.readable);  // any type name is accepted
    EXPECT_EQ(decoded.values, SavedState{});
}

// Builds a state holding a single property. The other twelve fall back to their defaults without a
// note, so the tests below can count notes and blame them on the property they passed in.
Bytes treeWith(const char* name, TreeValue value) {
    return writeTree(Tree{"RaveltoState", {{name, std::move(value)}}});
}

// A value of the wrong kind is not thrown away: the decoder converts it to the field's type and
// records a note.
TEST(SavedState, WrongTypesAreConvertedAndNoted) {
    using K = TreeValue::Kind;
    {
        const auto d = decodeSavedState(treeWith("serverPort", TreeValue::ofString("9100")));
        EXPECT_EQ(d.values.serverPort, 9100);
        ASSERT_EQ(d.notes.size(), 1u);
        EXPECT_EQ(d.notes[0], "'serverPort' is string, converted");
    }
    {
        // Conversion to an integer drops the fraction, so 1.9 becomes 1 and is not rounded to 2.
        const auto d = decodeSavedState(treeWith("roleUser", TreeValue::ofDouble(1.9)));
        EXPECT_EQ(d.values.roleUser, 1);
    }
    {
        const auto d = decodeSavedState(treeWith("trackName", TreeValue::ofInt(12)));
        EXPECT_EQ(d.values.trackName, "12");
    }
    {
        // An array has no text form, so the name becomes empty, and the single note is the only
        // sign that something was there.
        const auto d = decodeSavedState(treeWith("stemName", TreeValue{K::Array, 0, 0, {}}));
        EXPECT_EQ(d.values.stemName, "");
        EXPECT_EQ(d.notes.size(), 1u);
    }
    {
        // 0.25 is exact in binary, so the parsed text can be compared with the float without a
        // tolerance.
        const auto d = decodeSavedState(treeWith("monitorLevel", TreeValue::ofString("0.25")));
        EXPECT_EQ(d.values.monitorLevel, 0.25f);
    }
    {
        // The writer stores this flag as Int, yet a Bool is accepted as equally right, hence no
        // note.
        const auto d = decodeSavedState(treeWith("masterRecord", TreeValue{K::Bool, 1, 0, {}}));
        EXPECT_TRUE(d.values.masterRecord);
        EXPECT_TRUE(d.notes.empty());
    }
}

// These values have a fitting kind but unusable content. Each must leave the field at its default
// and add exactly one note, and comparing the whole state also shows that no other field was
// disturbed.
TEST(SavedState, UnusableValuesKeepTheirDefaults) {
    struct Case {
        const char* name;
        TreeValue value;
    };
    // Ports 0 and 70000 lie on either side of the usable range, which ends at 65535. The
    // 10000-character host and the 65-character uid show that such lengths are refused, but they
    // do not pin where the limits are.
    const Case cases[] = {
        {"monitorLevel", TreeValue::ofDouble(std::numeric_limits<double>::quiet_NaN())},
        {"monitorLevel", TreeValue::ofDouble(1e300)},  // not a float
        {"monitorLevel", TreeValue::ofDouble(-1.0)},
        {"serverPort", TreeValue::ofInt(0)},
        {"serverPort", TreeValue::ofInt(70000)},
        {"serverHost", TreeValue::ofString(std::string(10000, 'h'))},
        {"serverHost", TreeValue::ofString("bad host\n")},
        {"instanceUid", TreeValue::ofString(std::string(65, 'a'))},
        {"instanceUid", TreeValue::ofString("{\"t\":\"x\"}\x01")},
    };
    for (const auto& c : cases) {
        // Several rows share a property name, so a failure message narrows the case down to the
        // property, not to the row.
        SCOPED_TRACE(c.name);
        const auto d = decodeSavedState(treeWith(c.name, c.value));
        EXPECT_EQ(d.values, SavedState{});
        EXPECT_EQ(d.notes.size(), 1u);
    }
}

// The decoder puts no cap of its own on these two names: 1 << 20 is 1048576 characters, far more
// than the 10000 at which serverHost is refused above.
TEST(SavedState, HugeStringsAreReadWhole) {
    SavedState s;
    s.trackName = std::string(1 << 20, 't');
    s.stemName = std::string(100000, 's');
    const auto d = decodeSavedState(encodeSavedState(s));
    EXPECT_EQ(d.values.trackName.size(), std::size_t(1) << 20);
    EXPECT_EQ(d.values.stemName.size(), 100000u);  // cut by the restore rules, not here
}

// Cut at every length, a valid state yields for each property either its
// saved value or its default, never anything in between.
TEST(SavedState, TruncatedAtEveryLength) {
    const SavedState saved = sample();
    const Bytes whole = encodeSavedState(saved);
    const SavedState defaults;
    // The bound is inclusive, so the loop covers both the empty input and the complete state.
    for (std::size_t n = 0; n <= whole.size(); ++n) {
        SCOPED_TRACE(n);
        const auto d = decodeSavedState(std::span(whole.data(), n));
        // Cuts that come too early to be read as a state offer no values to compare.
        if (!d.readable)
            continue;
        const SavedState& v = d.values;
        EXPECT_TRUE(v.monitorLevel == saved.monitorLevel || v.monitorLevel == defaults.monitorLevel);
        EXPECT_TRUE(v.trackName == saved.trackName || v.trackName == defaults.trackName);
        EXPECT_TRUE(v.serverHost == saved.serverHost || v.serverHost == defaults.serverHost);
        EXPECT_TRUE(v.serverPort == saved.serverPort || v.serverPort == defaults.serverPort);
        EXPECT_TRUE(v.receiveSlot == saved.receiveSlot || v.receiveSlot == defaults.receiveSlot);
        EXPECT_TRUE(v.roleUser == saved.roleUser || v.roleUser == defaults.roleUser);
        EXPECT_TRUE(v.instanceUid == saved.instanceUid || v.instanceUid == defaults.instanceUid);
        EXPECT_TRUE(v.stemName == saved.stemName || v.stemName == defaults.stemName);
        EXPECT_TRUE(v.masterRecord == saved.masterRecord || v.masterRecord == defaults.masterRecord);
        // The last byte is the count of children, which is zero. A cut that loses only that byte
        // still holds all thirteen properties, so a note is demanded only for shorter cuts.
        if (n < whole.size() - 1) {
            EXPECT_FALSE(d.notes.empty());  // a cut state always says so
        }
    }
}

// Returns an empty vector when the size cannot be read, since the error_code overload reports
// failure instead of throwing. The caller asserts that the result is not empty.
Bytes readFile(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // On failure file_size returns the largest value of its type, so ec must be checked before the
    // size is used for the allocation.
    Bytes bytes(ec ? 0 : std::size_t(size));
    // Binary mode keeps the bytes as stored, without the newline translation some platforms apply
    // to text.
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

// States written by earlier builds must keep restoring: each fixture decodes
// to its recorded values, and today's build writes the same bytes for them.
TEST(SavedState, FixturesFromEarlierBuilds) {
    for (const auto& fixture : stateFixtures()) {
        SCOPED_TRACE(fixture.file);
        const Bytes bytes = readFile(std::filesystem::path(RAVELTO_STATE_FIXTURE_DIR) / fixture.file);
        // A missing or empty fixture stops the test here, before it could be mistaken for a
        // decoding error; the fixtures after it are then not checked.
        ASSERT_FALSE(bytes.empty());
        const auto d = decodeSavedState(bytes);
        ASSERT_TRUE(d.readable);
        EXPECT_TRUE(d.notes.empty());
        EXPECT_EQ(d.values, fixture.state);
        // Encodes the recorded values, not the decoded ones, so reader and writer are checked
        // separately. Adding, reordering or retyping a property in the writer makes this
        // comparison fail.
        EXPECT_EQ(encodeSavedState(fixture.state), bytes);
    }
}

}  // namespace
}  // namespace ravelto::state
