/*
 * Splits typed session text into code, host and port, starting from the defaults. Without an "@"
 * the whole text is the code. The code and host are kept as typed; only the port is trimmed and
 * checked.
 */
#include "bridge/session/SessionInput.h"

namespace ravelto::bridge {

namespace {

// The decimal value of `text`, or 0 when it is not just digits (surrounding
// blanks allowed) or would exceed any valid port.
int portValue(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    if (text.empty())
        return 0;
    long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
        // Checking after each digit keeps value at 655359 or less, so long input cannot overflow.
        if (value > 65535)
            return 0;
    }
    return static_cast<int>(value);
}

}  // namespace

SessionInput parseSessionInput(std::string_view text) {
    SessionInput input;
    const std::size_t at = text.find('@');
    if (at == std::string_view::npos) {
        input.code = std::string(text);
        return input;
    }
    input.code = std::string(text.substr(0, at));
    const std::string_view address = text.substr(at + 1);
    const std::size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) {
        input.host = std::string(address);
        return input;
    }
    input.host = std::string(address.substr(0, colon));
    const int port = portValue(address.substr(colon + 1));
    // A port of 0 stands for both a typed 0 and text that was rejected: "abc@studio:70000" yields
    // 0 and so gets 9876.
    input.port = port >= 1 && port <= 65535 ? port : kDefaultServerPort;
    return input;
}

}  // namespace ravelto::bridge
