// Linux: the sources are the ALSA sequencer ports that others can read from
// (subscribe-read capability), in client and port order. Unique ids are a
// CoreMIDI property with no ALSA counterpart.

#include <alsa/asoundlib.h>

#include <string>
#include <vector>

#include "platform/midi-sources/MidiSources.h"

namespace ravelto::platform {
namespace {

constexpr const char* kUniqueIdService = "MIDI source unique ids (CoreMIDI, macOS only)";

// Discards the library's error messages, which ALSA prints to stderr by default; the open failure
// is reported through listProblem instead.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

// The constructor takes a snapshot of the ports and closes the sequencer, so the other methods
// touch only stored data. An index is a position in that snapshot, and ports that appear later
// need a new object.
class AlsaMidiSources final : public MidiSources {
public:
    AlsaMidiSources() {
        // Installed before the open so that a failing open is already quiet. The handler belongs
        // to the library, not to this object, and stays in place afterwards.
        snd_lib_error_set_handler(quietAlsa);
        snd_seq_t* seq = nullptr;
        const int opened = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0);
        if (opened < 0) {
            problem_ = std::string("ALSA sequencer unavailable: ") + snd_strerror(opened);
            snd_config_update_free_global();
            return;
        }
        snd_seq_client_info_t* client = nullptr;
        snd_seq_port_info_t* port = nullptr;
        if (snd_seq_client_info_malloc(&client) == 0 && snd_seq_port_info_malloc(&port) == 0) {
            // The query moves to the next client number above the one stored, so -1 makes it start
            // with client 0.
            snd_seq_client_info_set_client(client, -1);
            while (snd_seq_query_next_client(seq, client) >= 0) {
                snd_seq_port_info_set_client(port, snd_seq_client_info_get_client(client));
                // Reset for each client; otherwise the search would resume after the previous
                // client's last port and miss lower-numbered ones.
                snd_seq_port_info_set_port(port, -1);
                while (snd_seq_query_next_port(seq, port) >= 0) {
                    const unsigned caps = snd_seq_port_info_get_capability(port);
                    const unsigned wanted = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
                    // Both bits are required: a port with the read bit alone gives a non-zero
                    // result that still differs from the wanted mask, and is skipped.
                    if ((caps & wanted) != wanted)
                        continue;
                    const char* portName = snd_seq_port_info_get_name(port);
                    // A port without a name still takes a slot, so count includes it and name
                    // returns nothing for it.
                    names_.push_back(portName != nullptr ? std::optional<std::string>(portName) : std::nullopt);
                }
            }
        }
        if (port != nullptr)
            snd_seq_port_info_free(port);
        if (client != nullptr)
            snd_seq_client_info_free(client);
        snd_seq_close(seq);
        // Everything is read once up front; ALSA's cached configuration is not
        // needed afterwards.
        snd_config_update_free_global();
    }

    std::size_t count() override { return names_.size(); }
    std::optional<std::string> name(std::size_t index) override {
        return index < names_.size() ? names_[index] : std::nullopt;
    }
    std::optional<std::int32_t> uniqueId(std::size_t) override { return std::nullopt; }
    MidiStatus setUniqueId(std::size_t, std::int32_t) override { return {kMidiServiceUnavailable, kUniqueIdService}; }
    std::string listProblem() override { return problem_; }

private:
    std::vector<std::optional<std::string>> names_;
    std::string problem_;
};

}  // namespace

std::unique_ptr<MidiSources> systemMidiSources() { return std::make_unique<AlsaMidiSources>(); }

}  // namespace ravelto::platform
