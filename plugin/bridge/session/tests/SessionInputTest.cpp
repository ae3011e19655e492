/*
 * Checks how the text of the session field is split into code, host and port, with defaults for
 * what is left out. The first "@" ends the code, then the last ":" after it starts the port.
 */
#include <gtest/gtest.h>

#include <string>

#include "bridge/session/SessionInput.h"

TEST(ParseSessionInput, CodeHostAndPort) {
    struct Case {
        std::string text;
        std::string code;
        std::string host;
        int port;
    };
    // In "a@b@c:1" the code is "a", the rest "b@c:1" splits into host "b@c" and port 1. Without an
    // "@" a ":" has no meaning, so "abc:7000" stays a code. A port that is refused costs neither
    // the code nor the host, and blanks around a port are ignored.
    const Case cases[] = {
        {"abc-123", "abc-123", "127.0.0.1", 9876},               // no "@": all code
        {"abc@studio.local:7000", "abc", "studio.local", 7000},  // code, host, port
        {"abc@::1", "abc", ":", 1},                              // the last ":" splits
        {"@studio.local", "", "studio.local", 9876},             // "@" first: empty code
        {"abc@studio.local", "abc", "studio.local", 9876},
        {"abc@:7000", "abc", "", 7000},
        {"a@b@c:1", "a", "b@c", 1},  // the first "@" splits
        {"abc:7000", "abc:7000", "127.0.0.1", 9876},
        {"", "", "127.0.0.1", 9876},
        // Ports that are not a plain decimal 1..65535 give the default.
        {"abc@h:", "abc", "h", 9876},
        {"abc@h:0", "abc", "h", 9876},
        {"abc@h:65535", "abc", "h", 65535},
        {"abc@h:65536", "abc", "h", 9876},
        {"abc@h:-1", "abc", "h", 9876},
        {"abc@h:port", "abc", "h", 9876},
        {"abc@h:70x", "abc", "h", 9876},
        {"abc@h:99999999999999999999999", "abc", "h", 9876},
        {"abc@h: 7000 ", "abc", "h", 7000},
    };
    for (const auto& c : cases) {
        const auto parsed = ravelto::bridge::parseSessionInput(c.text);
        EXPECT_EQ(parsed.code, c.code) << c.text;
        EXPECT_EQ(parsed.host, c.host) << c.text;
        EXPECT_EQ(parsed.port, c.port) << c.text;
    }
}
