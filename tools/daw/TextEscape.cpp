/*
 * Makes raw bytes fit for a quoted string in JSON or AppleScript. Both escapers first run
 * repairUtf8, which walks the text with validSequence, and then go through the repaired copy one
 * byte at a time. That is enough because the bytes of a multi-byte UTF-8 sequence are all 0x80 or
 * above and so cannot match a quote, a backslash or a control character.
 */
#include "daw/TextEscape.h"

#include <cstdint>
#include <cstdio>

namespace ravelto::daw {
namespace {

// Length of the valid UTF-8 sequence at the start of `text`, or 0.
std::size_t validSequence(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    // Read without a length check, so the text must not be empty; the loop in repairUtf8 ensures
    // that.
    const std::uint8_t lead = byte(0);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms of ASCII characters.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;  // no overlong forms
        if (lead == 0xED)
            high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    // Only the second byte has a narrowed range: E0 80 80 fails here because 80 is below A0.
    if (byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    }
    return length;
}

}  // namespace

std::string repairUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = validSequence(text);
        if (length == 0) {
            // Just one byte is dropped, so that valid text right after a broken sequence is kept:
            // E2 82 41 gives two replacement characters and then "A". Each replacement is three
            // bytes long, so the result can outgrow the reserved size.
            out += "\xEF\xBF\xBD";
            text.remove_prefix(1);
        } else {
            out.append(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
    return out;
}

std::string escapeDescriptionString(std::string_view raw) {
    const std::string text = repairUtf8(raw);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                // A CR LF pair is one line break, written as one escaped line feed.
                if (i + 1 < text.size() && text[i + 1] == '\n') {
                    out += "\\u000a";
                    ++i;
                } else {
                    out += "\\r";
                }
                break;
            default:
                // Where char is signed, bytes from 0x80 up are negative; without the cast they
                // would count as control characters and be escaped.
                if (static_cast<unsigned char>(c) < 0x20) {
                    // The backslash, the u, four digits and the terminating zero take 7 of the 8
                    // bytes.
                    char code[8];
                    std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
                    out += code;
                } else {
                    out.push_back(c);
                }
        }
    }
    return out;
}

std::string appleScriptLiteral(std::string_view raw) {
    const std::string text = repairUtf8(raw);
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // The cast keeps the bytes of multi-byte characters from being turned into spaces
                // where char is signed.
                out.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c);
        }
    }
    out += '"';
    return out;
}

}  // namespace ravelto::daw
