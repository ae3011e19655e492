#pragma once

#include <string>
#include <string_view>

namespace ravelto::bridge {

inline constexpr const char* kDefaultServerHost = "127.0.0.1";
inline constexpr int kDefaultServerPort = 9876;

// What the user typed in the editor's session field: "code", or
// "code@host", or "code@host:port".
struct SessionInput {
    std::string code;
    std::string host = kDefaultServerHost;  // shown and saved; the bridge always dials loopback
    int port = kDefaultServerPort;
};

// Splits the text at its first "@" into code and address; the address splits
// at its last ":" into host and port. A port that is not a plain decimal
// number from 1 to 65535 gives the default 9876.
SessionInput parseSessionInput(std::string_view text);

}  // namespace ravelto::bridge
