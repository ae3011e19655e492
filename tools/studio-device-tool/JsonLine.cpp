/*
 * Builds text for JSON output: one function makes arbitrary bytes fit inside a JSON string, the
 * other formats printf-style into a string of the exact size. The escaper consumes its input from
 * the front, one UTF-8 sequence or one bad byte at a time.
 */
#include "studio-device-tool/JsonLine.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace ravelto::studio {
namespace {

// Length of the valid UTF-8 sequence at the start of `text` (not empty), or
// 0: no overlong forms, no surrogates, nothing above U+10FFFF, as a strict
// JSON reader demands.
std::size_t validSequence(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // Only the second byte's range depends on the lead: E0 80 would start an overlong form,
        // and ED A0 a surrogate.
        low = lead == 0xE0 ? 0xA0 : low;
        high = lead == 0xED ? 0x9F : high;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : low;
        high = lead == 0xF4 ? 0x8F : high;
    } else {
        return 0;
    }
    // The size test comes first because a truncated sequence may have no second byte to read.
    if (text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    }
    return length;
}

}  // namespace

std::string escapeJson(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = validSequence(text);
        // The bytes E2 82 41 give two U+FFFD and then A, since only the lead is dropped before
        // trying again.
        if (length == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD for the one bad byte; the next starts afresh
            text.remove_prefix(1);
            continue;
        }
        if (length > 1) {
            out.append(text.substr(0, length));
            text.remove_prefix(length);
            continue;
        }
        const char c = text.front();
        text.remove_prefix(1);
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (byte < 0x20) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(byte));
            out += code;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list again;
    // The measuring call uses up args, so the writing call needs its own copy.
    va_copy(again, args);
    const int needed = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string out;
    // An encoding error (negative) and an empty result both return an empty string.
    if (needed > 0) {
        // vsnprintf also writes a terminator; the extra byte makes room for it and is cut off
        // afterwards.
        out.resize(static_cast<std::size_t>(needed) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, again);
        out.resize(static_cast<std::size_t>(needed));
    }
    va_end(again);
    return out;
}

}  // namespace ravelto::studio
