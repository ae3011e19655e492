#pragma once

// Scripts: what companion-sim says to each connection, one command a line.
//
//   # comment                 blank lines and comments are ignored
//   wait-hello                wait until this connection's hello arrived
//   wait-testimony EVENT FILE wait until the plug-in testified EVENT for FILE
//   sleep MS                  pause this connection's script
//   auc TEXT                  send TEXT (the rest of the line) as one AUC frame
//   aul VERSION CHANNELS FRAMES [VALUE]
//                             live audio, every sample VALUE (default 0)
//   rcv SLOT START NAME       file announcement; NAME is the rest of the line
//   app 0|1                   cloud link state
//   raw HEX                   bytes as given (garbage, hand-made frames)
//   stall | resume            stop or resume reading this connection
//   close                     close this connection

#include <cstdint>
#include <string>
#include <vector>

namespace ravelto::companion_sim {

struct ScriptAction {
    enum class Kind { WaitHello, WaitTestimony, Sleep, Send, Stall, Resume, Close };
    Kind kind = Kind::Send;
    long long sleepMs = 0;
    std::vector<std::uint8_t> bytes;  // for Send
    std::string testimony;            // for WaitTestimony: "EVENT FILE"
    int line = 0;
};

struct Script {
    std::vector<ScriptAction> actions;
};

struct ScriptParse {
    bool ok = false;
    std::string error;  // "line N: ..."
    Script script;
};

ScriptParse parseScript(const std::string& text);
ScriptParse loadScript(const std::string& path);

}  // namespace ravelto::companion_sim
