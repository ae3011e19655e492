#pragma once

// Command line of companion-sim.

#include <cstddef>
#include <string>
#include <vector>

namespace ravelto::companion_sim {

struct Options {
    int port = -1;                   // 0: let the system choose
    std::vector<std::string> caps;   // announced in every hello ack
    std::string wavDir;              // empty: no WAV files
    std::string scriptPath;          // run on every connection
    int receiveBufferBytes = 0;      // SO_RCVBUF of accepted sockets; 0: system default
    long long stallAfterBytes = -1;  // stop reading a connection after this many bytes
    bool echoControl = true;         // print each control message received
    std::string sessionCode;         // written to the session-code file at start
    std::string sessionFile;         // empty: <home>/Ravelto/.session-code

    // Non-empty: at exit, save each take of each stem there as FLAC, encoded
    // by `codecWorker` and checked with the reference decoder `flacTool`.
    std::string takesDir;
    std::string codecWorker;
    std::string flacTool = "/usr/bin/flac";

    bool announces(const std::string& cap) const;
};

struct ParseResult {
    bool ok = false;
    bool help = false;
    std::string error;
    Options options;
};

ParseResult parseOptions(const std::vector<std::string>& args);
const char* usageText();

}  // namespace ravelto::companion_sim
