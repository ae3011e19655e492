// An in-process model of the machine's audio devices: a list of devices with
// their properties, the defaults, and an aggregate service whose answers a
// test sets. It records what the tool asked it to create and destroy.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio-devices/AudioDevices.h"

namespace ravelto::studio::testing {

using platform::AggregateCreation;
using platform::AggregateDescription;
using platform::AudioDeviceId;
using platform::AudioDirection;
using platform::AudioStatus;

// Stands in for real audio hardware so that code written against platform::AudioDevices can run in
// a test. A test fills the public list and the canned results first, then hands the object over.
// Queries look a device up by id through find() and answer nullopt, false or zero when it is not
// there; the per-direction reads share read(). The calls that create, destroy or set a rate record
// themselves and then change the list as the canned results say, so later queries see the effect.
struct FakeDevice {
    AudioDeviceId id = 0;
    std::string name;
    std::string uid;
    std::uint32_t inputs = 0;
    std::uint32_t outputs = 0;
    double rate = 48000.0;
    bool aggregate = false;
    std::optional<std::vector<AudioDeviceId>> subDevices;  // for aggregates
    // Three states: idle, in use, and nullopt for a state that cannot be read, which is not the
    // same as idle.
    std::optional<bool> running = false;
    // Latency reads per direction (input, output); nullopt = read fails.
    std::optional<std::uint32_t> latency[2], safety[2], buffer[2], streamLatency[2];
    // Both directions start with one stream whatever the channel counts are, so a device with no
    // outputs needs streams[1] set to 0 by the test.
    std::uint32_t streams[2] = {1, 1};
};

class FakeAudioDevices final : public platform::AudioDevices {
public:
    std::vector<FakeDevice> list;
    AudioDeviceId defaultInput = 0;
    AudioDeviceId defaultOutput = 0;

    // The aggregate service.
    AudioStatus createStatus;
    // Used as it stands and not advanced by createAggregate, so a test that creates twice sets it
    // in between to get distinct ids.
    AudioDeviceId nextAggregateId = 100;
    std::vector<double> ratesAfterSet;  // read-back after each set; last repeats
    // Returned by each set whatever rate was stored, so the status and the read-back can disagree.
    std::int32_t setStatus = 0;
    AudioStatus destroyStatus;

    // Services the modelled platform lacks (nullptr: it has them).
    const char* missingAggregates = nullptr;
    const char* missingDefaults = nullptr;

    // Holds requests, refused ones included, because the entry is made before createStatus is
    // looked at.
    std::vector<AggregateDescription> created;
    std::vector<AudioDeviceId> destroyed;
    int rateSets = 0;

    // An id of 0 asks for one by position: the first device added gets 1, the second 2. The
    // returned reference points into the vector and holds only until the list next grows or
    // shrinks.
    FakeDevice& add(FakeDevice device) {
        if (device.id == 0)
            device.id = static_cast<AudioDeviceId>(list.size() + 1);
        list.push_back(std::move(device));
        return list.back();
    }

    std::vector<AudioDeviceId> devices() override {
        std::vector<AudioDeviceId> ids;
        for (const FakeDevice& d : list)
            ids.push_back(d.id);
        return ids;
    }
    std::optional<std::string> name(AudioDeviceId id) override {
        const FakeDevice* d = find(id);
        return d ? std::optional<std::string>(d->name) : std::nullopt;
    }
    std::optional<std::string> uid(AudioDeviceId id) override {
        const FakeDevice* d = find(id);
        return d ? std::optional<std::string>(d->uid) : std::nullopt;
    }
    bool isAggregate(AudioDeviceId id) override {
        const FakeDevice* d = find(id);
        return d && d->aggregate;
    }
    std::optional<double> nominalSampleRate(AudioDeviceId id) override {
        const FakeDevice* d = find(id);
        return d ? std::optional<double>(d->rate) : std::nullopt;
    }
    // The requested rate is ignored; the test's script decides what is read back. With
    // ratesAfterSet {44100, 47999, 48000} the calls store those in turn, and a fourth takes index
    // min(3, 2) and stores 48000 again. An empty script leaves the rate alone.
    AudioStatus setNominalSampleRate(AudioDeviceId id, double) override {
        FakeDevice* d = find(id);
        if (d && !ratesAfterSet.empty()) {
            d->rate =
                ratesAfterSet[std::min<std::size_t>(static_cast<std::size_t>(rateSets), ratesAfterSet.size() - 1)];
        }
        // Counted after the lookup above, so the first set uses entry 0. Sets on an unknown id
        // count too.
        ++rateSets;
        return {setStatus, nullptr};
    }
    std::optional<std::uint32_t> channelCount(AudioDeviceId id, AudioDirection direction) override {
        const FakeDevice* d = find(id);
        if (!d)
            return std::nullopt;
        return direction == AudioDirection::input ? d->inputs : d->outputs;
    }
    std::optional<std::vector<AudioDeviceId>> activeSubDevices(AudioDeviceId id) override {
        const FakeDevice* d = find(id);
        return d ? d->subDevices : std::nullopt;
    }
    std::optional<bool> isRunningSomewhere(AudioDeviceId id) override {
        const FakeDevice* d = find(id);
        return d ? d->running : std::nullopt;
    }
    AudioDeviceId defaultDevice(AudioDirection direction) override {
        return direction == AudioDirection::input ? defaultInput : defaultOutput;
    }
    std::optional<std::uint32_t> latency(AudioDeviceId id, AudioDirection direction) override {
        return read(id, direction, &FakeDevice::latency);
    }
    std::optional<std::uint32_t> safetyOffset(AudioDeviceId id, AudioDirection direction) override {
        return read(id, direction, &FakeDevice::safety);
    }
    std::optional<std::uint32_t> bufferFrameSize(AudioDeviceId id, AudioDirection direction) override {
        return read(id, direction, &FakeDevice::buffer);
    }
    std::uint32_t streamCount(AudioDeviceId id, AudioDirection direction) override {
        const FakeDevice* d = find(id);
        return d ? d->streams[index(direction)] : 0;
    }
    std::optional<std::uint32_t> firstStreamLatency(AudioDeviceId id, AudioDirection direction) override {
        return read(id, direction, &FakeDevice::streamLatency);
    }
    AggregateCreation createAggregate(const AggregateDescription& description) override {
        created.push_back(description);
        // A refusal returns id 0 and leaves the list unchanged.
        if (createStatus.code != 0)
            return {createStatus, 0};
        FakeDevice aggregate;
        aggregate.id = nextAggregateId;
        aggregate.name = description.name;
        aggregate.uid = description.uid;
        aggregate.aggregate = true;
        // Outside the range isStudioRate accepts, so a new aggregate reads back a wrong rate until
        // a set changes it.
        aggregate.rate = 44100.0;
        list.push_back(aggregate);
        return {{}, aggregate.id};
    }
    AudioStatus destroyAggregate(AudioDeviceId id) override {
        // Recorded before the status check, so failed attempts show up as well.
        destroyed.push_back(id);
        if (destroyStatus.code != 0)
            return destroyStatus;
        std::erase_if(list, [&](const FakeDevice& d) { return d.id == id; });
        return {};
    }
    const char* missingService(platform::AudioService service) override {
        return service == platform::AudioService::aggregateDevices ? missingAggregates : missingDefaults;
    }

private:
    using Reads = std::optional<std::uint32_t> (FakeDevice::*)[2];
    // Must match the {input, output} order of the arrays in FakeDevice.
    static int index(AudioDirection direction) { return direction == AudioDirection::input ? 0 : 1; }
    FakeDevice* find(AudioDeviceId id) {
        for (FakeDevice& d : list) {
            if (d.id == id)
                return &d;
        }
        return nullptr;
    }
    // The member pointer picks one of the four arrays and the direction picks the slot:
    // &FakeDevice::safety with output reads d->safety[1]. An unknown id and a failed read both
    // come back as nullopt.
    std::optional<std::uint32_t> read(AudioDeviceId id, AudioDirection direction, Reads field) {
        const FakeDevice* d = find(id);
        return d ? (d->*field)[index(direction)] : std::nullopt;
    }
};

}  // namespace ravelto::studio::testing
