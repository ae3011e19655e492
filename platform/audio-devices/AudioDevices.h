#pragma once
// The machine's audio devices and the aggregate-device service, as the studio
// device tool needs them. A macOS backend reads the CoreAudio hardware
// properties; the Linux backend lists what ALSA sees and reports the rest as
// unavailable rather than inventing values.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ravelto::platform {

using AudioDeviceId = std::uint32_t;  // 0 means "no device"

enum class AudioDirection { input, output };

// Result of a call that changes something. `code` is the platform's numeric
// status (0 = success). `missingService` is set, with code kServiceUnavailable,
// when this platform has no such service at all.
struct AudioStatus {
    std::int32_t code = 0;
    const char* missingService = nullptr;
};

// "Unimplemented" in the platform's status space: what a backend answers for
// a service the operating system does not offer.
inline constexpr std::int32_t kServiceUnavailable = -4;

// Services a platform may lack altogether, asked about before a command
// fails for want of one, so that the failure can say why.
enum class AudioService {
    aggregateDevices,  // creating and destroying aggregate devices
    defaultDevices,    // the system's default input and output device
};

struct SubDevice {
    std::string uid;
    bool driftCorrection = false;
};

struct AggregateDescription {
    std::string name;
    std::string uid;
    std::vector<SubDevice> subDevices;  // in order
    std::string masterUid;              // clock master
    bool isPrivate = false;
    bool stacked = false;
};

struct AggregateCreation {
    AudioStatus status;
    AudioDeviceId device = 0;
};

class AudioDevices {
public:
    virtual ~AudioDevices() = default;

    // Every device in the system's order.
    virtual std::vector<AudioDeviceId> devices() = 0;
    virtual std::optional<std::string> name(AudioDeviceId device) = 0;
    virtual std::optional<std::string> uid(AudioDeviceId device) = 0;
    // Transport type is "aggregate".
    virtual bool isAggregate(AudioDeviceId device) = 0;
    virtual std::optional<double> nominalSampleRate(AudioDeviceId device) = 0;
    virtual AudioStatus setNominalSampleRate(AudioDeviceId device, double rate) = 0;
    // Sum of the channels of all buffers of the direction's stream
    // configuration; nullopt when the property cannot be read.
    virtual std::optional<std::uint32_t> channelCount(AudioDeviceId device, AudioDirection direction) = 0;
    // The active sub-devices of an aggregate, in order; nullopt when unreadable.
    virtual std::optional<std::vector<AudioDeviceId>> activeSubDevices(AudioDeviceId aggregate) = 0;
    // Whether any process is using the device; nullopt when unreadable.
    virtual std::optional<bool> isRunningSomewhere(AudioDeviceId device) = 0;
    virtual AudioDeviceId defaultDevice(AudioDirection direction) = 0;

    // Latency components in frames; nullopt when the read fails.
    virtual std::optional<std::uint32_t> latency(AudioDeviceId device, AudioDirection direction) = 0;
    virtual std::optional<std::uint32_t> safetyOffset(AudioDeviceId device, AudioDirection direction) = 0;
    virtual std::optional<std::uint32_t> bufferFrameSize(AudioDeviceId device, AudioDirection direction) = 0;
    virtual std::uint32_t streamCount(AudioDeviceId device, AudioDirection direction) = 0;
    virtual std::optional<std::uint32_t> firstStreamLatency(AudioDeviceId device, AudioDirection direction) = 0;

    virtual AggregateCreation createAggregate(const AggregateDescription& description) = 0;
    virtual AudioStatus destroyAggregate(AudioDeviceId aggregate) = 0;

    // What the service is called, for a note to people, when this platform
    // has no such service at all; nullptr when it has.
    virtual const char* missingService(AudioService service) = 0;
};

// This machine's devices.
std::unique_ptr<AudioDevices> systemAudioDevices();

}  // namespace ravelto::platform
