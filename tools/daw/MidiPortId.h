#pragma once
// midi-port-id: gives the MIDI source with a given name a chosen unique id,
// writing only when the id differs.

#include <string>
#include <vector>

#include "daw/ToolRun.h"
#include "platform/midi-sources/MidiSources.h"

namespace ravelto::daw {

// Exit statuses beyond 0 (done) and 2 (usage or bad id).
inline constexpr int kNoSuchSource = 3;
inline constexpr int kSetFailed = 4;

// `args` are the arguments after the program name.
ToolRun runMidiPortId(const std::vector<std::string>& args, platform::MidiSources& sources);

}  // namespace ravelto::daw
