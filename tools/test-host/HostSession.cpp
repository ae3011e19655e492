#include "test-host/HostSession.h"

#include <dlfcn.h>

#include <cmath>
#include <iostream>

namespace {

void say(const juce::String& line) { std::cout << line << std::endl; }

float testSignal(juce::int64 sample, int channel, int track) {
    // Distinct per track and channel so crossed wires would show.
    const double freq = 220.0 * (track + 1) + 110.0 * channel;
    return 0.25f * float(std::sin(2.0 * juce::MathConstants<double>::pi * freq * double(sample) / 48000.0));
}

}  // namespace

HostSession::HostSession(HostOptions hostOptions) : options(std::move(hostOptions)) { formats.addDefaultFormats(); }

HostSession::~HostSession() = default;

void HostSession::check(bool ok, const juce::String& what) {
    if (!ok) {
        ++failures;
        say("FAIL " + what);
    }
}

// LV2 hosts find plug-ins by URI on their search path, not by bundle path:
// read the URI from the bundle's manifest.
static juce::String lv2UriOfBundle(const juce::File& bundle) {
    const auto manifest = bundle.getChildFile("manifest.ttl").loadFileAsString();
    const int plugin = manifest.indexOf("a lv2:Plugin");
    if (plugin < 0)
        return {};
    const int open = manifest.substring(0, plugin).lastIndexOfChar('<');
    const int close = manifest.indexOfChar(open, '>');
    return open >= 0 && close > open ? manifest.substring(open + 1, close) : juce::String();
}

// Keeps a VST3 bundle's library mapped until the process ends, as a DAW that
// keeps its plug-ins loaded does. The plug-in holds a few objects for the
// life of the process (its debug log, the instance registry); once the
// library is unmapped, nothing refers to them any more and the leak checker
// of a sanitizer build would report them, hiding real leaks among them.
static void keepVst3LibraryLoaded(const juce::File& bundle) {
    const auto libraries = bundle.getChildFile("Contents")
                               .getChildFile("x86_64-linux")
                               .findChildFiles(juce::File::findFiles, false, "*.so");
    for (const auto& library : libraries)
        if (::dlopen(library.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NODELETE) == nullptr)
            say("NOTE could not pin " + library.getFullPathName() + ": " + juce::String(::dlerror()));
}

bool HostSession::loadDescription() {
    juce::String identifier = options.pluginPath;
    const juce::File bundle = juce::File::getCurrentWorkingDirectory().getChildFile(options.pluginPath);
    const bool lv2 = bundle.isDirectory() && bundle.hasFileExtension("lv2");
    // A host that loads and unloads the bundle in cycles must not pin it.
    if (bundle.isDirectory() && bundle.hasFileExtension("vst3") && options.cycles == 1)
        keepVst3LibraryLoaded(bundle);
    if (lv2)
        identifier = lv2UriOfBundle(bundle);

    for (auto* format : formats.getFormats()) {
        if (lv2 && format->getName() == "LV2")
            format->searchPathsForPlugins(juce::FileSearchPath(bundle.getParentDirectory().getFullPathName()), false,
                                          false);
        juce::OwnedArray<juce::PluginDescription> found;
        if (!format->fileMightContainThisPluginType(identifier))
            continue;
        format->findAllTypesForFile(found, identifier);
        if (!found.isEmpty()) {
            description = *found[0];
            say("LOADED " + description.name + " (" + description.pluginFormatName + ") from " + options.pluginPath);
            return true;
        }
    }
    say("FAIL no plug-in format recognises " + options.pluginPath);
    return false;
}

std::unique_ptr<juce::AudioPluginInstance> HostSession::instantiate(double sampleRate) {
    juce::String error;
    auto instance = formats.createPluginInstance(description, sampleRate, options.blockSize, error);
    if (instance == nullptr)
        say("FAIL could not instantiate: " + error);
    return instance;
}

void HostSession::describe(const Track& track) {
    auto& p = *track.instance;
    const int outputs = p.getBusCount(false);
    juce::String remoteState;
    for (int bus = 1; bus < outputs; ++bus)
        remoteState << (p.getBus(false, bus)->isEnabled() ? "1" : "0");
    auto* bypass = p.getBypassParameter();
    say("INSTANCE track='" + track.name + "' name=" + p.getName() + " inputs=" + juce::String(p.getBusCount(true)) +
        " outputs=" + juce::String(outputs) + " remotes-enabled=" + remoteState +
        " bypass=" + (bypass != nullptr ? bypass->getName(32) : juce::String("none")) +
        " tail=" + juce::String(p.getTailLengthSeconds()));
    check(p.getMainBusNumInputChannels() == 2 && p.getMainBusNumOutputChannels() == 2, "main buses are not stereo");
    check(bypass != nullptr, "no host bypass parameter");
}

void HostSession::processAt(double sampleRate) {
    const int block = options.blockSize;
    for (auto& track : tracks) {
        track.instance->setPlayConfigDetails(2, track.instance->getTotalNumOutputChannels(), sampleRate, block);
        track.instance->prepareToPlay(sampleRate, block);
        track.playHead.reset(sampleRate);
        track.playHead.setRecording(options.recordWhilePlaying);
        track.instance->setPlayHead(&track.playHead);
    }

    int blocks = options.blocksPerRate;
    if (options.realtimeSeconds > 0.0)
        blocks = int(std::ceil(options.realtimeSeconds * sampleRate / block));
    const double blockMs = 1000.0 * block / sampleRate;
    const double start = juce::Time::getMillisecondCounterHiRes();

    std::vector<bool> passThrough(tracks.size(), true);
    juce::MidiBuffer midi;
    double callbackMs = 0.0;  // time spent inside the plug-ins' audio callbacks
    for (int b = 0; b < blocks; ++b) {
        for (std::size_t t = 0; t < tracks.size(); ++t) {
            auto& track = tracks[t];
            auto& p = *track.instance;
            juce::AudioBuffer<float> buffer(std::max(2, p.getTotalNumOutputChannels()), block);
            buffer.clear();
            const auto at = track.playHead.samplePosition();
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                    buffer.setSample(ch, i, testSignal(at + i, ch, int(t)));
            const double before = juce::Time::getMillisecondCounterHiRes();
            p.processBlock(buffer, midi);
            callbackMs += juce::Time::getMillisecondCounterHiRes() - before;
            for (int ch = 0; ch < 2 && passThrough[t]; ++ch)
                for (int i = 0; i < block; ++i)
                    if (buffer.getSample(ch, i) != testSignal(at + i, ch, int(t))) {
                        passThrough[t] = false;
                        break;
                    }
            track.playHead.advance(block);
        }
        if (options.realtimeSeconds > 0.0) {
            const double due = start + blockMs * (b + 1);
            const double now = juce::Time::getMillisecondCounterHiRes();
            if (due > now)
                juce::Thread::sleep(int(due - now));
            // Let the plug-ins' timers (their 33 ms tick) run like in a DAW.
            juce::MessageManager::getInstance()->runDispatchLoopUntil(0);
        }
    }
    const double audioMs = 1000.0 * double(blocks) * block / sampleRate;
    const double loopMs = juce::Time::getMillisecondCounterHiRes() - start;
    say("CALLBACKS rate=" + juce::String(int(sampleRate)) + " instances=" + juce::String(int(tracks.size())) +
        " audio=" + juce::String(audioMs / 1000.0, 1) + "s in-callbacks=" + juce::String(callbackMs, 1) +
        "ms share-of-real-time=" + juce::String(100.0 * callbackMs / audioMs, 2) +
        "% loop-wall=" + juce::String(loopMs / 1000.0, 2) + "s");
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        say("PROCESSED track='" + tracks[t].name + "' rate=" + juce::String(int(sampleRate)) +
            " blocks=" + juce::String(blocks) + " block-size=" + juce::String(block) +
            " position=" + juce::String(tracks[t].playHead.samplePosition()) +
            " passthrough=" + (passThrough[t] ? "exact" : "CHANGED"));
        check(passThrough[t], "track '" + tracks[t].name + "' altered its audio");
        tracks[t].instance->releaseResources();
    }
}

void HostSession::roundTripState(Track& track, double sampleRate) {
    juce::MemoryBlock saved;
    track.instance->getStateInformation(saved);
    auto copy = instantiate(sampleRate);
    if (copy == nullptr) {
        check(false, "no instance to restore into");
        return;
    }
    copy->setStateInformation(saved.getData(), int(saved.getSize()));
    juce::MemoryBlock again;
    copy->getStateInformation(again);
    const bool same = again == saved;
    say("STATE track='" + track.name + "' bytes=" + juce::String(int(saved.getSize())) +
        " restored-into-new-instance=" + (same ? "identical" : "DIFFERENT"));
    check(same, "state of '" + track.name + "' did not survive a save and restore");
}

int HostSession::run() {
    if (!loadDescription())
        return -1;

    const double firstRate = options.sampleRates[0];
    for (const auto& name : options.trackNames) {
        Track track;
        track.name = name;
        track.instance = instantiate(firstRate);
        if (track.instance == nullptr)
            return -1;
        juce::AudioProcessor::TrackProperties props;
        props.name = name;
        track.instance->updateTrackProperties(props);
        tracks.push_back(std::move(track));
    }
    for (const auto& track : tracks)
        describe(track);

    for (double rate : options.sampleRates)
        processAt(rate);
    for (auto& track : tracks)
        roundTripState(track, options.sampleRates.getLast());

    for (auto& track : tracks) {
        track.instance->setPlayHead(nullptr);
        track.instance.reset();
        say("DESTROYED track='" + track.name + "'");
    }
    tracks.clear();
    say(juce::String("SUMMARY ") + (failures == 0 ? "ok" : "FAILED") + " failures=" + juce::String(failures));
    return failures;
}
