// Linux: every PCM device of every ALSA card is one device. ALSA has no
// aggregate devices, no nominal rate of an idle device, no default hardware
// device and no latency properties of an idle device, so those reads fail,
// the aggregate calls answer kServiceUnavailable, and the services are named
// as missing when a command asks.

#include <alsa/asoundlib.h>

#include <string>
#include <vector>

#include "platform/audio-devices/AudioDevices.h"

namespace ravelto::platform {
namespace {

// Walks the ALSA cards once at construction and answers later queries from the vector that walk
// fills. addCardDevices turns each PCM device of a card into a PcmDevice and calls maxChannels to
// probe every direction it finds. Callers address entries by a one-based id, which find maps back
// to a vector slot. Because the vector does not change after the constructor, ids stay stable for
// the life of the object, but a device plugged in later is not seen by it.
constexpr const char* kAggregateService = "aggregate audio devices (CoreAudio, macOS only)";
constexpr const char* kRateService = "setting a device's nominal sample rate (CoreAudio, macOS only)";
// ALSA's "default" is a plug-in that routes to whatever the sound server
// picks, not a hardware device with the properties asked for.
constexpr const char* kDefaultDeviceService = "the default input and output device (CoreAudio, macOS only)";

// alsa-lib prints its own complaints to standard error; the tool's output
// line is the only report the companion reads.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

// Both arrays are indexed by direction, 0 for capture and 1 for playback, in step with index() and
// the streams array in addCardDevices. A direction can be present while its channel count is
// empty, when the device could not be opened or queried.
struct PcmDevice {
    std::string name;
    std::string uid;  // "hw:CARD=<id>,DEV=<n>", the name ALSA opens it by
    bool hasDirection[2] = {false, false};
    std::optional<std::uint32_t> channels[2];
};

int index(AudioDirection direction) { return direction == AudioDirection::input ? 0 : 1; }

// Reads the largest channel count the hardware accepts, not the count of a running stream. The
// device has to be opened for this, so one that another process holds yields nullopt. Non-blocking
// mode makes that open fail at once instead of waiting for the device to come free.
std::optional<std::uint32_t> maxChannels(const std::string& uid, snd_pcm_stream_t stream) {
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, uid.c_str(), stream, SND_PCM_NONBLOCK) < 0)
        return std::nullopt;
    std::optional<std::uint32_t> result;
    snd_pcm_hw_params_t* params = nullptr;
    if (snd_pcm_hw_params_malloc(&params) == 0) {
        unsigned int channels = 0;
        // The parameter set must first be filled with the device's full configuration space, since
        // the maximum is read out of it.
        if (snd_pcm_hw_params_any(pcm, params) >= 0 && snd_pcm_hw_params_get_channels_max(params, &channels) >= 0) {
            result = channels;
        }
        snd_pcm_hw_params_free(params);
    }
    snd_pcm_close(pcm);
    return result;
}

void addCardDevices(int card, std::vector<PcmDevice>& out) {
    snd_ctl_t* ctl = nullptr;
    const std::string cardName = "hw:" + std::to_string(card);
    if (snd_ctl_open(&ctl, cardName.c_str(), 0) < 0)
        return;
    snd_ctl_card_info_t* cardInfo = nullptr;
    snd_pcm_info_t* pcmInfo = nullptr;
    // The chain stops at the first failure, so a later pointer may still be null; the cleanup
    // below tests each one for that reason.
    if (snd_ctl_card_info_malloc(&cardInfo) == 0 && snd_pcm_info_malloc(&pcmInfo) == 0 &&
        snd_ctl_card_info(ctl, cardInfo) == 0) {
        const std::string cardId = snd_ctl_card_info_get_id(cardInfo);
        const std::string cardLabel = snd_ctl_card_info_get_name(cardInfo);
        // Starting from -1 asks ALSA for the first device, and it sets -1 again after the last
        // one, which ends the loop.
        int dev = -1;
        while (snd_ctl_pcm_next_device(ctl, &dev) == 0 && dev >= 0) {
            PcmDevice device;
            // Built from the card's id string rather than its number: id PCH with device 0 gives
            // hw:CARD=PCH,DEV=0.
            device.uid = "hw:CARD=" + cardId + ",DEV=" + std::to_string(dev);
            const snd_pcm_stream_t streams[2] = {SND_PCM_STREAM_CAPTURE, SND_PCM_STREAM_PLAYBACK};
            for (int d = 0; d < 2; ++d) {
                snd_pcm_info_set_device(pcmInfo, static_cast<unsigned>(dev));
                snd_pcm_info_set_subdevice(pcmInfo, 0);
                snd_pcm_info_set_stream(pcmInfo, streams[d]);
                // A negative answer means the device has no stream in this direction, so its flag
                // stays false and the other direction is still tried.
                if (snd_ctl_pcm_info(ctl, pcmInfo) < 0)
                    continue;
                device.hasDirection[d] = true;
                if (device.name.empty())
                    device.name = cardLabel + ": " + snd_pcm_info_get_name(pcmInfo);
                device.channels[d] = maxChannels(device.uid, streams[d]);
            }
            // Nothing is stored for a device without either direction, so no id is spent on it.
            if (device.hasDirection[0] || device.hasDirection[1])
                out.push_back(std::move(device));
        }
    }
    if (pcmInfo != nullptr)
        snd_pcm_info_free(pcmInfo);
    if (cardInfo != nullptr)
        snd_ctl_card_info_free(cardInfo);
    snd_ctl_close(ctl);
}

class AlsaAudioDevices final : public AudioDevices {
public:
    AlsaAudioDevices() {
        // Installed before the walk, because opening cards and devices is what may trigger
        // messages. The handler belongs to the library, not to this object.
        snd_lib_error_set_handler(quietAlsa);
        int card = -1;
        while (snd_card_next(&card) == 0 && card >= 0)
            addCardDevices(card, devices_);
        // Everything is read once up front; ALSA's cached configuration is not
        // needed afterwards.
        snd_config_update_free_global();
    }

    std::vector<AudioDeviceId> devices() override {
        std::vector<AudioDeviceId> ids;
        // Id 0 is reserved for "no device", so slots 0, 1 and 2 become ids 1, 2 and 3.
        for (std::size_t i = 0; i < devices_.size(); ++i)
            ids.push_back(static_cast<AudioDeviceId>(i + 1));
        return ids;
    }
    std::optional<std::string> name(AudioDeviceId device) override {
        const PcmDevice* d = find(device);
        return d != nullptr ? std::optional<std::string>(d->name) : std::nullopt;
    }
    std::optional<std::string> uid(AudioDeviceId device) override {
        const PcmDevice* d = find(device);
        return d != nullptr ? std::optional<std::string>(d->uid) : std::nullopt;
    }
    bool isAggregate(AudioDeviceId) override { return false; }
    std::optional<double> nominalSampleRate(AudioDeviceId) override { return std::nullopt; }
    AudioStatus setNominalSampleRate(AudioDeviceId, double) override { return {kServiceUnavailable, kRateService}; }
    // Three answers are kept apart: nullopt for an unknown id or a count that could not be read, 0
    // for a direction the device lacks, and otherwise the maximum found at construction.
    std::optional<std::uint32_t> channelCount(AudioDeviceId device, AudioDirection direction) override {
        const PcmDevice* d = find(device);
        if (d == nullptr)
            return std::nullopt;
        if (!d->hasDirection[index(direction)])
            return 0u;
        return d->channels[index(direction)];
    }
    std::optional<std::vector<AudioDeviceId>> activeSubDevices(AudioDeviceId) override { return std::nullopt; }
    std::optional<bool> isRunningSomewhere(AudioDeviceId) override { return std::nullopt; }
    AudioDeviceId defaultDevice(AudioDirection) override { return 0; }
    std::optional<std::uint32_t> latency(AudioDeviceId, AudioDirection) override { return std::nullopt; }
    std::optional<std::uint32_t> safetyOffset(AudioDeviceId, AudioDirection) override { return std::nullopt; }
    std::optional<std::uint32_t> bufferFrameSize(AudioDeviceId, AudioDirection) override { return std::nullopt; }
    std::uint32_t streamCount(AudioDeviceId device, AudioDirection direction) override {
        const PcmDevice* d = find(device);
        return d != nullptr && d->hasDirection[index(direction)] ? 1u : 0u;
    }
    std::optional<std::uint32_t> firstStreamLatency(AudioDeviceId, AudioDirection) override { return std::nullopt; }
    AggregateCreation createAggregate(const AggregateDescription&) override {
        return {{kServiceUnavailable, kAggregateService}, 0};
    }
    AudioStatus destroyAggregate(AudioDeviceId) override { return {kServiceUnavailable, kAggregateService}; }
    const char* missingService(AudioService service) override {
        // There is no default label, so a compiler with switch warnings can point here when a
        // service is added to the enum.
        switch (service) {
            case AudioService::aggregateDevices:
                return kAggregateService;
            case AudioService::defaultDevices:
                break;
        }
        return kDefaultDeviceService;
    }

private:
    // With three devices, id 3 gives slot 2 and id 4 gives null. The lower bound must be tested
    // first, as 0 - 1 would wrap around in the unsigned type.
    const PcmDevice* find(AudioDeviceId device) const {
        return device >= 1 && device <= devices_.size() ? &devices_[device - 1] : nullptr;
    }

    std::vector<PcmDevice> devices_;
};

}  // namespace

// Each call walks the hardware again, so an id from one object need not name the same device in
// another.
std::unique_ptr<AudioDevices> systemAudioDevices() { return std::make_unique<AlsaAudioDevices>(); }

}  // namespace ravelto::platform
