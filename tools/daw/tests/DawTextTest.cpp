// Escaping, number parsing and the take description's exact text.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "daw/NumberArgs.h"
#include "daw/TakeDescription.h"
#include "daw/TextEscape.h"

namespace ravelto::daw {
namespace {

struct TextCase {
    std::string in;
    std::string out;
};

TEST(DescriptionEscape, Cases) {
    const TextCase cases[] = {
        {"Take 1", "Take 1"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"a\\b", "a\\\\b"},
        {"tab\there", "tab\\there"},
        {"lf\n", "lf\\n"},
        {"cr\r", "cr\\r"},
        {"crlf\r\nend", "crlf\\u000aend"},
        {"cr cr lf\r\r\n", "cr cr lf\\r\\u000a"},
        {std::string("nul\0x", 5), "nul\\u0000x"},
        {"\x01\x1f\x7f", "\\u0001\\u001f\x7f"},
        {"caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x8e\xb8", "caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x8e\xb8"},
        {"bad \xff byte", "bad \xef\xbf\xbd byte"},
        {"cut \xe2\x86", "cut \xef\xbf\xbd\xef\xbf\xbd"},
        {"overlong \xc0\xaf", "overlong \xef\xbf\xbd\xef\xbf\xbd"},
        {"surrogate \xed\xa0\x80", "surrogate \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(escapeDescriptionString(c.in), c.out) << c.in;
}

// Backslashes must be escaped as well as quotes. For back\" the result is back\\\", which reads as
// one backslash and one quote; with the quote alone escaped, back\\" would end the literal early.
// Bell and DEL become spaces, unlike in the description, where DEL passes unchanged.
TEST(AppleScriptLiteral, OutsideTextCannotLeaveTheLiteral) {
    const TextCase cases[] = {
        {"Cubase 13", "\"Cubase 13\""},
        {"x\" & (do shell script \"id\") & \"", "\"x\\\" & (do shell script \\\"id\\\") & \\\"\""},
        {"back\\\" end", "\"back\\\\\\\" end\""},
        {"two\nlines\r\t", "\"two\\nlines\\r\\t\""},
        {"bell\x07 del\x7f", "\"bell  del \""},
        {"\xff", "\"\xef\xbf\xbd\""},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(appleScriptLiteral(c.in), c.out) << c.in;
}

// One leading plus and leading zeros are allowed, then digits to the end of the text. 2147483647
// is the largest value taken; one more is refused, not wrapped or clamped.
TEST(MidiId, AcceptsOnlyPositive32BitDecimal) {
    const std::pair<std::string, std::optional<std::int32_t>> cases[] = {
        {"+42", 42},
        {"42", 42},
        {"007", 7},
        {"2147483647", 2147483647},
        {"1", 1},
        {"0", std::nullopt},
        {"-5", std::nullopt},
        {"-0", std::nullopt},
        {"abc", std::nullopt},
        {"2147483648", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {" 42", std::nullopt},
        {"42 ", std::nullopt},
        {"4 2", std::nullopt},
        {"0x10", std::nullopt},
        {"1e3", std::nullopt},
        {"++1", std::nullopt},
        {"+-1", std::nullopt},
        {"4.0", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parseMidiId(text), expected) << text;
}

// The lowest value has no positive counterpart in 64 bits, so a parser that reads the digits first
// and negates afterwards would fail that case. One step beyond either end gives no value.
TEST(Integer, SignedSixtyFourBitRange) {
    const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
        {"-1", -1},
        {"+3", 3},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"2.5", std::nullopt},
        {"seven", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parseInteger(text), expected) << text;
}

// A number too large for a double, such as 1e999, gives no value instead of infinity, which JSON
// has no way to write as a number.
TEST(Decimal, FiniteDecimalNumbersOnly) {
    const std::pair<std::string, std::optional<double>> cases[] = {
        {"12.5", 12.5},
        {"-3", -3.0},
        {"+0.25", 0.25},
        {"1e3", 1000.0},
        {".5", 0.5},
        {"100.7", 100.7},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"-inf", std::nullopt},
        {"1e999", std::nullopt},
        {"0x1p3", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"--1", std::nullopt},
        {"+-1", std::nullopt},
        {"1.5x", std::nullopt},
        {" 1", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parseDecimal(text), expected) << text;
}

// A .0 is added where the digits would read as an integer, as in -4.0; 1e+22 already has an
// exponent and gets none. stod must return the identical double.
TEST(ShortestDecimal, ReadsBackAndAlwaysLooksLikeADouble) {
    const std::pair<double, std::string> cases[] = {
        {0.0, "0.0"}, {12.5, "12.5"}, {-4.0, "-4.0"}, {0.1, "0.1"}, {1e22, "1e+22"}, {123456789.0, "123456789.0"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(shortestDecimal(value), text);
        EXPECT_EQ(std::stod(text), value);
    }
}

TEST(TakeDescription, ExactLayout) {
    // Positional: id, file name, track name, index, beats, size in bytes and creation time. The
    // sample rate is not among them, and 960000 bytes give 10.000 seconds.
    TakeDescription take{"take \"1\"", "take \"1\".wav", "Vox\tLead", 3, 12.5, 960000, "2025-03-01T10:15:30.123Z"};
    EXPECT_EQ(describeTake(take),
              "{\n"
              "  \"version\": 1,\n"
              "  \"takeId\": \"take \\\"1\\\"\",\n"
              "  \"sourceWav\": \"take \\\"1\\\".wav\",\n"
              "  \"trackName\": \"Vox\\tLead\",\n"
              "  \"trackIndex\": 3,\n"
              "  \"positionBeats\": 12.5,\n"
              "  \"sampleRate\": 48000,\n"
              "  \"durationSeconds\": 10.000,\n"
              "  \"createdAt\": \"2025-03-01T10:15:30.123Z\"\n"
              "}");
}

TEST(TakeDescription, DurationFromSize) {
    // The table fits 96000 bytes a second, rounded to milliseconds: 48000 bytes are half a second,
    // 96001 stay at 1.000 and 96096 give 1.001. An unknown size is written as zero.
    const std::pair<std::optional<std::uint64_t>, std::string> cases[] = {
        {960000, "10.000"},      {48000, "0.500"}, {44, "0.000"},
        {std::nullopt, "0.000"}, {96001, "1.000"}, {96096, "1.001"},
    };
    for (const auto& [bytes, seconds] : cases) {
        TakeDescription take;
        take.placedBytes = bytes;
        EXPECT_NE(describeTake(take).find("\"durationSeconds\": " + seconds + ",\n"), std::string::npos) << seconds;
    }
}

TEST(InternetDateTime, UtcWithMilliseconds) {
    using namespace std::chrono;
    const system_clock::time_point when{milliseconds(1740824130123LL)};
    EXPECT_EQ(internetDateTime(when), "2025-03-01T10:15:30.123Z");
    EXPECT_EQ(internetDateTime(system_clock::time_point{milliseconds(0)}), "1970-01-01T00:00:00.000Z");
    // One millisecond before the epoch must round down to the previous second, giving .999;
    // truncating toward zero would leave second 0 with a negative remainder.
    EXPECT_EQ(internetDateTime(system_clock::time_point{milliseconds(-1)}), "1969-12-31T23:59:59.999Z");
}

}  // namespace
}  // namespace ravelto::daw
