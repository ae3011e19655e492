/*
 * Looks up a MIDI source by name and sets its unique id, reporting through the returned ToolRun.
 * Arguments are checked before the sources are touched, and messages gather in one ToolRun, so a
 * listing problem stays visible whatever follows.
 */
#include "daw/MidiPortId.h"

#include <optional>

#include "daw/NumberArgs.h"

namespace ravelto::daw {

ToolRun runMidiPortId(const std::vector<std::string>& args, platform::MidiSources& sources) {
    if (args.size() != 2)
        return {2, {}, "usage: midi-port-id <port-name> <int32-id>\n"};
    const std::string& name = args[0];
    const auto id = parseMidiId(args[1]);
    if (!id)
        return {2, {}, "error: id must be a positive 32-bit signed integer (got '" + args[1] + "')\n"};

    ToolRun run;
    // A listing problem is only noted; the search goes on and decides the status.
    if (const std::string problem = sources.listProblem(); !problem.empty()) {
        run.err += "[midi-port-id] " + problem + "\n";
    }
    std::optional<std::size_t> target;
    const std::size_t count = sources.count();
    // The name must match exactly, and the search stops at the first match, so later sources of
    // the same name keep their ids.
    for (std::size_t i = 0; i < count && !target; ++i) {
        if (sources.name(i) == name)
            target = i;
    }
    if (!target) {
        run.status = kNoSuchSource;
        run.err += "error: no MIDI source named '" + name + "'\n";
        return run;
    }

    const std::string idText = std::to_string(*id);
    // An id that already fits counts as success, with status 0 and no write.
    if (sources.uniqueId(*target) == *id) {
        run.out = "midi-port-id: '" + name + "' already at " + idText + "\n";
        return run;
    }
    const platform::MidiStatus status = sources.setUniqueId(*target, *id);
    if (status.code != 0) {
        if (status.missingService != nullptr) {
            run.err += std::string("[midi-port-id] not available on this platform: ") + status.missingService + "\n";
        }
        run.status = kSetFailed;
        run.err += "error: MIDIObjectSetIntegerProperty('" + name + "', " + idText + ") returned OSStatus " +
                   std::to_string(status.code) + "\n";
        return run;
    }
    run.out = "midi-port-id: '" + name + "' -> " + idText + "\n";
    return run;
}

}  // namespace ravelto::daw
