// midi-port-id: sets the unique id of the MIDI source with a given name.
#include "daw/MidiPortId.h"
#include "daw/ToolMain.h"
#include "platform/midi-sources/MidiSources.h"

int main(int argc, char** argv) {
    using namespace ravelto;
    return daw::runToolMain("midi-port-id", argc, argv, [](const std::vector<std::string>& args) {
        const auto sources = platform::systemMidiSources();
        return daw::runMidiPortId(args, *sources);
    });
}
