/*
 * Turns setting texts into numbers, with two policies over one digit parser. The send buffer size
 * must match in full and is otherwise refused, while the elastic limits skip leading blanks,
 * ignore trailing text and fall back to their defaults.
 */
#include "ring/DrainConfig.h"

#include <optional>

#include "ring/RingLayout.h"

namespace ravelto::ring {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Digits from `text` on; stops at the first other character. nullopt when
// there is no digit or the value does not fit 64 bits.
std::optional<std::uint64_t> leadingDecimal(const char* text, const char** end) {
    std::uint64_t value = 0;
    const char* p = text;
    for (; isDigit(*p); ++p) {
        const std::uint64_t digit = static_cast<std::uint64_t>(*p - '0');
        // Tests before multiplying, so value never wraps. After 1844674407370955161 a digit 5
        // still fits and gives UINT64_MAX, while a 6 is turned down.
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    *end = p;
    if (p == text)
        return std::nullopt;
    return value;
}

std::optional<std::uint64_t> leadingDecimalAfterSpace(const char* text) {
    if (text == nullptr)
        return std::nullopt;
    while (*text == ' ' || *text == '\t')
        ++text;
    const char* end = nullptr;
    return leadingDecimal(text, &end);
}

}  // namespace

SendBufferSetting parseSendBufferBytes(const char* text) {
    if (text == nullptr || text[0] == '\0')
        return {};
    const char* end = nullptr;
    const auto value = leadingDecimal(text, &end);
    // The end check refuses trailing text: "65536" is applied, "65536k" is not. A leading blank is
    // refused too, since it is no digit.
    if (!value || *end != '\0' || *value < kSendBufferMin || *value > kSendBufferMax) {
        return {SendBufferSetting::Kind::Refused, 0};
    }
    return {SendBufferSetting::Kind::Apply, static_cast<std::size_t>(*value)};
}

std::uint32_t parseElasticFrames(const char* text) {
    const auto value = leadingDecimalAfterSpace(text);
    // " 2000x" gives 2000; "0", "-5" and 100000000 all give the default.
    if (!value || *value < 1 || *value > kElasticFramesMax)
        return kElasticFramesDefault;
    return static_cast<std::uint32_t>(*value);
}

std::size_t parseElasticBytes(const char* text) {
    const auto value = leadingDecimalAfterSpace(text);
    // The upper limit itself is accepted.
    if (!value || *value < 1 || *value > kElasticBytesMax)
        return kElasticBytesDefault;
    return static_cast<std::size_t>(*value);
}

const char* drainSegmentName(const char* text) { return text != nullptr && text[0] != '\0' ? text : kAudioOutName; }

}  // namespace ravelto::ring
