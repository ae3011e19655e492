// midi-port-id: sets the unique id of the MIDI source with a given name.
#include "midi_port_id.h"
#include "midi_sources.h"
#include "tool_main.h"

int main(int argc, char** argv) {
    using namespace ravelto;
    return daw::runToolMain("midi-port-id", argc, argv, [](const std::vector<std::string>& args) {
        const auto sources = platform::systemMidiSources();
        return daw::runMidiPortId(args, *sources);
    });
}
