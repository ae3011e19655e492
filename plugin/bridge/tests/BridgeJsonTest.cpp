// What the plug-in writes on the bridge, and how it reads what the companion
// sends: the text conventions, and hostile input that must never throw.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "bridge/BridgeJson.h"

namespace {

using ravelto::bridgejson::Message;
namespace bj = ravelto::bridgejson;

// Both ways of building a message are compared as whole text, so a changed key order, an added
// space or a missing field fails the test. "t" comes first only because it is put in first.
TEST(BridgeJsonWrite, KeepsInsertionOrderWithTypeFirst) {
    Message hello = Message::object();
    hello["t"] = "hello";
    hello["instanceUid"] = "u";
    hello["role"] = "send";
    hello["bypassed"] = false;
    EXPECT_EQ(bj::write(hello), R"({"t":"hello","instanceUid":"u","role":"send","bypassed":false})");
    const Message heartbeat{{"t", "heartbeat"}, {"alive", true}, {"dropFull", 3}, {"appLinked", false}};
    EXPECT_EQ(bj::write(heartbeat), R"({"t":"heartbeat","alive":true,"dropFull":3,"appLinked":false})");
}

TEST(BridgeJsonWrite, NumbersHaveAtMostFifteenDecimalPlaces) {
    struct Case {
        double value;
        const char* text;
    };
    // Fractions are rounded at the fifteenth place, not cut: -2/3 ends in 7. That rounding turns
    // 1e-16 into 0, and negative zero loses its sign. NaN and infinity have no JSON number form,
    // so null stands in for them.
    const Case cases[] = {
        {48000.0, "48000"},
        {44100.5, "44100.5"},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.333333333333333"},
        {-2.0 / 3.0, "-0.666666666666667"},
        {1e-16, "0"},
        {-0.0, "0"},
        {123456789.123456789, "123456789.123456791043282"},  // the double's own digits, cut at 15 places
        {1e20, "1e+20"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = bj::write(Message{{"v", c.value}});
        EXPECT_EQ(text, std::string(R"({"v":)") + c.text + "}");
        // The digits after the point are counted from the whole text. {"v":0.333333333333333} is
        // 23 characters with the point at index 6, so 23 - 1 - 6 - 1 = 15; the last 1 is the
        // closing brace. Texts without a point, such as 1e+20 and null, skip the check.
        const auto dot = text.find('.');
        if (dot != std::string::npos) {
            EXPECT_LE(text.size() - 1 - dot - 1, 15u);
        }
    }
    // 18446744073709551615 is the largest unsigned 64-bit value and has no exact double, so
    // getting every digit back shows that integers are not written by way of a double.
    EXPECT_EQ(bj::write(Message{{"n", -7}, {"u", 18446744073709551615ull}}), R"({"n":-7,"u":18446744073709551615})");
}

TEST(BridgeJsonWrite, InvalidUtf8IsReplacedNotThrown) {
    // A hex escape takes in as many hex digits as follow it. The "-" after \xFE ends the escape,
    // so the string holds exactly two bad bytes.
    const std::string code = "JAM\xFF\xFE-1";
    std::string text;
    // The bad bytes sit both in a plain value and inside a list, so replacement has to reach
    // nested strings too. Each of the two bytes becomes its own U+FFFD, written as EF BF BD.
    EXPECT_NO_THROW(text = bj::write(Message{{"sessionId", code}, {"list", {code, "ok"}}}));
    EXPECT_EQ(text,
              "{\"sessionId\":\"JAM\xEF\xBF\xBD\xEF\xBF\xBD-1\",\"list\":[\"JAM\xEF\xBF\xBD\xEF\xBF\xBD-1\",\"ok\"]}");
    // Keys are repaired like values. A lone lead byte, cut off before its second byte, gives one
    // replacement character.
    EXPECT_EQ(bj::write(Message{{"k\xC3", "v"}}), "{\"k\xEF\xBF\xBD\":\"v\"}");
    EXPECT_EQ(bj::write(Message{{"s", "tab\there \"q\" \xC3\xA9"}}), "{\"s\":\"tab\\there \\\"q\\\" \xC3\xA9\"}");
}

TEST(BridgeJsonUtf8, ValidatesByTheStandardsRules) {
    struct Case {
        // A std::string carries its own length, which the "a\0b" case needs: a plain C string
        // would end after "a".
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"ROOM-7", true},
        {"caf\xC3\xA9", true},
        {"\xE2\x82\xAC", true},
        {"\xF0\x9F\x8E\xB8", true},
        {"\xFF", false},
        {"\xC3", false},              // cut short
        {"\xC0\xAF", false},          // overlong "/"
        {"\xE0\x80\xAF", false},      // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"\x80", false},              // lone continuation
        {std::string("a\0b", 3), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bj::isValidUtf8(c.text), c.valid) << testing::PrintToString(c.text);
}

TEST(BridgeJsonRead, OnlyAnObjectIsTaken) {
    struct Case {
        const char* payload;
        bool object;
    };
    // Whitespace may come before the object, but nothing else. Reading ends at the brace that
    // closes the first object, which is why trailing text or a second object does no harm, while a
    // fault inside the first one (bad UTF-8, a number too large for a double) refuses the payload.
    const Case cases[] = {
        {R"({"t":"ack"})", true},
        {" \n\t{\"t\":\"ack\"}", true},
        {R"({"t":"ack"} trailing text is ignored)", true},
        {R"({"t":"ack"}{"t":"second"})", true},
        {"", false},
        {"   ", false},
        {"[]", false},
        {"[{\"t\":\"ack\"}]", false},
        {"\"str\"", false},
        {"null", false},
        {"5", false},
        {"{", false},
        {"{\"t\":}", false},
        {"{\"t\":1e999}", false},
        {"{\"t\":\"\xFF\"}", false},
        {"x{\"t\":\"ack\"}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        std::optional<nlohmann::json> parsed;
        EXPECT_NO_THROW(parsed = bj::parseObject(c.payload));
        EXPECT_EQ(parsed.has_value(), c.object);
    }
    // Of two objects in a row, the first is the one returned.
    EXPECT_EQ(bj::textOr(*bj::parseObject(R"({"t":"ack"}{"t":"second"})"), "t"), "ack");
}

TEST(BridgeJsonRead, DeepNestingNeitherThrowsNorOverflows) {
    // One hundred thousand arrays inside each other would exhaust the stack of a parser that
    // recurses once per level. Only "t" is read back, so nothing is promised here about "x".
    std::string deep = "{\"t\":\"ack\",\"x\":";
    deep += std::string(100'000, '[');
    deep += std::string(100'000, ']');
    deep += "}";
    std::optional<nlohmann::json> parsed;
    EXPECT_NO_THROW(parsed = bj::parseObject(deep));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(bj::textOr(*parsed, "t"), "ack");
}

TEST(BridgeJsonRead, AKeyOfAnotherTypeReadsAsMissing) {
    const nlohmann::json m = nlohmann::json::parse(
        R"({"s":"text","b":true,"i":-42,"u":18446744073709551615,"f":7.9,"nf":-7.9,"big":1e300,"n":null,
            "o":{"k":1},"a":[1]})");
    EXPECT_EQ(bj::textOr(m, "s"), "text");
    for (const char* key : {"b", "i", "f", "n", "o", "a", "missing"})
        EXPECT_EQ(bj::textOr(m, key, "d"), "d") << key;
    // Fractions are cut toward zero: 7.9 gives 7 and -7.9 gives -7, where rounding down would give
    // -8.
    EXPECT_EQ(bj::integerOf(m, "i"), -42);
    EXPECT_EQ(bj::integerOf(m, "f"), 7);
    EXPECT_EQ(bj::integerOf(m, "nf"), -7);
    // "u" and "big" are numbers but do not fit a signed 64-bit integer, so they read as missing
    // instead of being wrapped or clamped. A bool is not taken as an integer either.
    for (const char* key : {"u", "big", "s", "b", "n", "o", "missing"})
        EXPECT_FALSE(bj::integerOf(m, key).has_value()) << key;
    EXPECT_NE(bj::objectAt(m, "o"), nullptr);
    EXPECT_EQ(bj::objectAt(m, "a"), nullptr);
    EXPECT_NE(bj::arrayAt(m, "a"), nullptr);
    EXPECT_EQ(bj::arrayAt(m, "o"), nullptr);
    // Reading from something that is not an object at all gives the defaults.
    for (const auto& notObject :
         {nlohmann::json(nullptr), nlohmann::json::array(), nlohmann::json("str"), nlohmann::json(5)}) {
        EXPECT_EQ(bj::textOr(notObject, "t", "d"), "d");
        EXPECT_FALSE(bj::truthOf(notObject, "t").has_value());
        EXPECT_FALSE(bj::integerOf(notObject, "t").has_value());
        EXPECT_EQ(bj::objectAt(notObject, "t"), nullptr);
    }
}

// Flags ("connected", "bound", "online", "replace", "live") are converted the
// way the plug-in framework's var converts a value to a bool, never refused
// for their type.
TEST(BridgeJsonRead, FlagsAreConvertedAsTheFrameworkConvertsValues) {
    struct Case {
        const char* value;  // JSON text of the value
        bool truth;
    };
    // The text cases fit one rule: surrounding spaces and letter case are ignored, "true" and
    // "yes" are true, and otherwise the leading digits decide. "  12abc" reads as 12, while "0x1"
    // stops at the x with 0 and is false.
    const Case cases[] = {
        {"true", true},
        {"false", false},
        {"1", true},
        {"0", false},
        {"-1", true},
        {"18446744073709551615", true},
        {"0.5", true},
        {"0.0", false},
        {"-0.0", false},
        {"1e300", true},
        {R"("true")", true},
        {R"(" TRUE ")", true},
        {R"("Yes")", true},
        {R"("1")", true},
        {R"("  12abc")", true},
        {R"("-2")", true},
        {R"("0")", false},
        {R"("00")", false},
        {R"("false")", false},
        {R"("no")", false},
        {R"("")", false},
        {R"("+1")", true},
        {R"("0x1")", false},
        {R"("truex")", false},
        // Any non-zero digit counts: a long number cannot wrap to zero.
        {R"("18446744073709551616")", true},
        {"null", false},
        {"{}", true},
        {"[]", true},
        {R"({"k":false})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const nlohmann::json m = nlohmann::json::parse(std::string(R"({"f":)") + c.value + "}");
        // A null value still counts as present: truthOf gives false for it, not an empty result.
        // The assertion also guards the dereference below.
        ASSERT_TRUE(bj::truthOf(m, "f").has_value());
        EXPECT_EQ(*bj::truthOf(m, "f"), c.truth);
        EXPECT_EQ(bj::boolOr(m, "f", !c.truth), c.truth);  // present: the fallback never counts
    }
    // Only a missing key leaves truthOf empty and lets boolOr use its fallback, which is false
    // when the caller gives none.
    const nlohmann::json empty = nlohmann::json::object();
    EXPECT_FALSE(bj::truthOf(empty, "f").has_value());
    EXPECT_TRUE(bj::boolOr(empty, "f", true));
    EXPECT_FALSE(bj::boolOr(empty, "f"));
}

}  // namespace
