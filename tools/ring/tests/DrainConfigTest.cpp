/*
 * Checks how optional setting texts turn into values: each test hands raw strings, null included,
 * to a parser and compares the result. The two kinds of number differ on bad input. The send
 * buffer size is taken whole or refused, and the result says which; the elastic bounds read what
 * number they can and otherwise return their default, with no sign that they did.
 */
#include "ring/DrainConfig.h"

#include <gtest/gtest.h>

#include "ring/RingLayout.h"

namespace ravelto::ring {
namespace {

// Both ends of the range are valid, and one step outside either is refused. A refusal reports 0
// bytes, so the usable part of "16384x" does not get through.
TEST(DrainConfig, SendBufferNeedsAWholeNumberInRange) {
    using Kind = SendBufferSetting::Kind;
    struct Case {
        const char* text;
        Kind kind;
        std::size_t bytes;
    } const cases[] = {
        {nullptr, Kind::Unset, 0},     {"", Kind::Unset, 0},
        {"16384", Kind::Apply, 16384}, {"8388608", Kind::Apply, 8388608},
        {"16383", Kind::Refused, 0},   {"8388609", Kind::Refused, 0},
        {"16384x", Kind::Refused, 0},  {" 16384", Kind::Refused, 0},
        {"-16384", Kind::Refused, 0},  {"99999999999999999999999", Kind::Refused, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text == nullptr ? "(unset)" : c.text);
        const SendBufferSetting setting = parseSendBufferBytes(c.text);
        EXPECT_EQ(setting.kind, c.kind);
        EXPECT_EQ(setting.bytes, c.bytes);
    }
}

// Trailing text is ignored here, so "2400frames" gives 2400. Zero, a negative number or one above
// the maximum gives the default, not the nearest bound: 100000000 frames becomes 480000.
TEST(DrainConfig, ElasticBoundsTakeTheLeadingNumberOrFallBack) {
    struct FramesCase {
        const char* text;
        std::uint32_t frames;
    } const frames[] = {
        {nullptr, 480000},      {"", 480000},
        {"0", 480000},          {"100000000", 480000},
        {"99999999", 99999999}, {"1", 1},
        {"2400frames", 2400},   {"abc", 480000},
        {"-5", 480000},         {"99999999999999999999999", 480000},
    };
    for (const auto& c : frames) {
        SCOPED_TRACE(c.text == nullptr ? "(unset)" : c.text);
        EXPECT_EQ(parseElasticFrames(c.text), c.frames);
    }
    struct BytesCase {
        const char* text;
        std::size_t bytes;
    } const bytes[] = {
        {nullptr, 67108864},        {"0", 67108864},  {"1", 1}, {"4294967296", 4294967296}, {"4294967297", 67108864},
        {"1048576 bytes", 1048576}, {"x1", 67108864},
    };
    for (const auto& c : bytes) {
        SCOPED_TRACE(c.text == nullptr ? "(unset)" : c.text);
        EXPECT_EQ(parseElasticBytes(c.text), c.bytes);
    }
}

TEST(DrainConfig, SegmentNameDefaultsToTheDriversRing) {
    EXPECT_STREQ(drainSegmentName(nullptr), "com.ravelto.audio-out");
    EXPECT_STREQ(drainSegmentName(""), "com.ravelto.audio-out");
    EXPECT_STREQ(drainSegmentName("/other"), "/other");
}

}  // namespace
}  // namespace ravelto::ring
