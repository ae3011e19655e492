#include "test-host/HostSession.h"

#include <dlfcn.h>
#include <time.h>

#include <cmath>
#include <iostream>

#include "test-host/PluginStateProbe.h"
#include "test-host/ProcessUsage.h"
#include "test-host/TestSignal.h"

namespace ravelto::test_host {

namespace {

void say(const juce::String& line) { std::cout << line << std::endl; }

// Starts the host's own timer thread (it lives until shutdown) before any
// plug-in code is loaded, so that every thread born later is the plug-in's.
// The framework starts that thread from the message loop.
class StartTimerThread : private juce::Timer {
public:
    StartTimerThread() {
        const std::size_t before = ProcessUsage::threadIds().size();
        startTimer(1000);
        for (int tries = 0; tries < 200 && ProcessUsage::threadIds().size() == before; ++tries)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        stopTimer();
    }

private:
    void timerCallback() override {}
};

juce::String seconds(double s) { return juce::String(s, 3) + "s"; }

double threadCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

}  // namespace

HostSession::HostSession(HostOptions hostOptions) : options_(std::move(hostOptions)) { formats_.addDefaultFormats(); }

HostSession::~HostSession() = default;

void HostSession::check(bool ok, const juce::String& what) {
    if (!ok) {
        ++failures_;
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
    juce::String identifier = options_.pluginPath;
    const juce::File bundle = juce::File::getCurrentWorkingDirectory().getChildFile(options_.pluginPath);
    const bool lv2 = bundle.isDirectory() && bundle.hasFileExtension("lv2");
    // A host that loads and unloads the bundle in cycles must not pin it.
    if (bundle.isDirectory() && bundle.hasFileExtension("vst3") && options_.cycles == 1)
        keepVst3LibraryLoaded(bundle);
    if (lv2)
        identifier = lv2UriOfBundle(bundle);

    for (auto* format : formats_.getFormats()) {
        if (lv2 && format->getName() == "LV2")
            format->searchPathsForPlugins(juce::FileSearchPath(bundle.getParentDirectory().getFullPathName()), false,
                                          false);
        juce::OwnedArray<juce::PluginDescription> found;
        if (!format->fileMightContainThisPluginType(identifier))
            continue;
        format->findAllTypesForFile(found, identifier);
        if (!found.isEmpty()) {
            description_ = *found[0];
            say("LOADED " + description_.name + " (" + description_.pluginFormatName + ") from " + options_.pluginPath);
            return true;
        }
    }
    say("FAIL no plug-in format recognises " + options_.pluginPath);
    return false;
}

std::unique_ptr<juce::AudioPluginInstance> HostSession::instantiate(double sampleRate) {
    juce::String error;
    auto instance = formats_.createPluginInstance(description_, sampleRate, options_.blockSize, error);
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
    const int block = options_.blockSize;
    for (auto& track : tracks_) {
        track.instance->setPlayConfigDetails(2, track.instance->getTotalNumOutputChannels(), sampleRate, block);
        track.instance->prepareToPlay(sampleRate, block);
        track.playHead.reset(sampleRate);
        track.playHead.setRecording(options_.recordWhilePlaying);
        track.instance->setPlayHead(&track.playHead);
    }

    int blocks = options_.blocksPerRate;
    if (options_.realtimeSeconds > 0.0)
        blocks = int(std::ceil(options_.realtimeSeconds * sampleRate / block));

    // Record passes: the transport follows the plan, in real time so the
    // plug-ins' ticks see every pass.
    TakePlan plan;
    if (!options_.takes.isEmpty()) {
        std::vector<std::string> kinds;
        for (const auto& kind : options_.takes)
            kinds.push_back(kind.toStdString());
        std::string error;
        plan = makeTakePlan(kinds, sampleRate, block, error, options_.settleSeconds);
        check(error.empty(), juce::String("take plan: ") + error);
        blocks = plan.totalBlocks();
        for (std::size_t i = 0; i < plan.passes.size(); ++i) {
            const auto& pass = plan.passes[i];
            say("TAKE-PASS n=" + juce::String(int(i + 1)) + " kind=" + juce::String(pass.kind) + " punch=" +
                juce::String(pass.punch) + " flag=" + juce::String(pass.flagFrom) + ".." + juce::String(pass.flagTo));
        }
    }
    const bool paced = options_.realtimeSeconds > 0.0 || !plan.steps.empty();
    std::size_t step = 0;
    int stepBlocksLeft = plan.steps.empty() ? 0 : plan.steps[0].blocks;
    bool stepStarted = false;
    bool planRecording = false;
    int passesEnded = 0;
    const double blockMs = 1000.0 * block / sampleRate;

    // Everything the block loop needs is made before it starts: a DAW does
    // not allocate per block, and what the host spends is counted as its own.
    const TestSignal signal(int(tracks_.size()), 2);
    std::vector<juce::AudioBuffer<float>> buffers;
    for (auto& track : tracks_)
        buffers.emplace_back(std::max(2, track.instance->getTotalNumOutputChannels()), block);
    std::vector<bool> passThrough(tracks_.size(), true);
    juce::MidiBuffer midi;
    double callbackMs = 0.0;  // time spent inside the plug-ins' audio callbacks
    // The rounds over the tracks: their wall time and this thread's CPU time
    // (read twice per round, not per callback: the clock is a system call).
    double roundMs = 0.0;
    double roundCpuSeconds = 0.0;
    double lastDispatch = 0.0;

    const ProcessUsage usageBefore = ProcessUsage::now();
    const double start = juce::Time::getMillisecondCounterHiRes();
    for (int b = 0; b < blocks; ++b) {
        if (!plan.steps.empty()) {
            while (stepBlocksLeft == 0 && step + 1 < plan.steps.size()) {
                stepBlocksLeft = plan.steps[++step].blocks;
                stepStarted = false;
            }
            const TransportStep& now = plan.steps[step];
            for (auto& track : tracks_) {
                if (!stepStarted && now.jumpTo >= 0)
                    track.playHead.locate(now.jumpTo);
                track.playHead.setPlaying(now.playing);
                track.playHead.setRecording(now.recording);
            }
            // Said as it happens, so that a test can stage what the
            // companion does around the end of a take.
            if (planRecording && !now.recording)
                say("TAKE-PASS-ENDED n=" + juce::String(++passesEnded) +
                    " at=" + juce::String(tracks_.empty() ? 0 : tracks_[0].playHead.samplePosition()));
            planRecording = now.recording;
            stepStarted = true;
            --stepBlocksLeft;
        }
        const double roundStart = juce::Time::getMillisecondCounterHiRes();
        const double roundCpu = threadCpuSeconds();
        for (std::size_t t = 0; t < tracks_.size(); ++t) {
            auto& track = tracks_[t];
            auto& p = *track.instance;
            auto& buffer = buffers[t];
            buffer.clear();
            const auto at = track.playHead.samplePosition();
            for (int ch = 0; ch < 2; ++ch)
                signal.fill(buffer.getWritePointer(ch), at, block, ch, int(t));
            const double before = juce::Time::getMillisecondCounterHiRes();
            p.processBlock(buffer, midi);
            callbackMs += juce::Time::getMillisecondCounterHiRes() - before;
            // The track's own audio, plus a receive file at its place on the
            // timeline (sample for sample, on both main channels); the remote
            // outputs carry nothing.
            for (int ch = 0; ch < 2 && passThrough[t]; ++ch) {
                if (receive_ == nullptr) {
                    passThrough[t] = signal.matches(buffer.getReadPointer(ch), at, block, ch, int(t));
                    continue;
                }
                for (int i = 0; i < block; ++i)
                    if (buffer.getSample(ch, i) !=
                        signal.at(at + i, ch, int(t)) + receive_->fileSampleAt(at + i, sampleRate)) {
                        passThrough[t] = false;
                        break;
                    }
            }
            if (receive_ != nullptr)
                for (int ch = 2; ch < buffer.getNumChannels() && passThrough[t]; ++ch)
                    passThrough[t] = buffer.findMinMax(ch, 0, block) == juce::Range<float>();
            track.playHead.advance(block);
        }
        roundMs += juce::Time::getMillisecondCounterHiRes() - roundStart;
        roundCpuSeconds += threadCpuSeconds() - roundCpu;
        if (paced) {
            // The host's messages run while it waits for the next block to be
            // due; the wait is spent inside the message loop, which sleeps in
            // whole milliseconds. Running late, the next block goes at once,
            // as a DAW's audio thread does not wait for its message thread;
            // the messages still get a turn every 100 ms.
            const double due = start + blockMs * (b + 1);
            const double now = juce::Time::getMillisecondCounterHiRes();
            if (due - now >= 1.0 || now - lastDispatch >= 100.0) {
                juce::MessageManager::getInstance()->runDispatchLoopUntil(std::max(0, int(due - now)));
                lastDispatch = now;
            }
        }
    }
    const double audioMs = 1000.0 * double(blocks) * block / sampleRate;
    const double loopMs = juce::Time::getMillisecondCounterHiRes() - start;
    const ProcessUsage usageAfter = ProcessUsage::now();
    say("CALLBACKS rate=" + juce::String(int(sampleRate)) + " instances=" + juce::String(int(tracks_.size())) +
        " audio=" + juce::String(audioMs / 1000.0, 1) + "s in-callbacks=" + juce::String(callbackMs, 1) +
        "ms share-of-real-time=" + juce::String(100.0 * callbackMs / audioMs, 2) +
        "% loop-wall=" + juce::String(loopMs / 1000.0, 2) + "s");
    // The CPU the callbacks used: the rounds' CPU, in the share of their
    // wall time the callbacks took. Wall time alone would count the time the
    // thread waited for a core on a busy machine.
    const double callbackCpu = roundMs > 0.0 ? roundCpuSeconds * std::min(1.0, callbackMs / roundMs) : 0.0;
    reportUsage(usageBefore, usageAfter, callbackCpu);
    for (std::size_t t = 0; t < tracks_.size(); ++t) {
        say("PROCESSED track='" + tracks_[t].name + "' rate=" + juce::String(int(sampleRate)) +
            " blocks=" + juce::String(blocks) + " block-size=" + juce::String(block) +
            " position=" + juce::String(tracks_[t].playHead.samplePosition()) +
            " passthrough=" + (passThrough[t] ? "exact" : "CHANGED"));
        check(passThrough[t], "track '" + tracks_[t].name + "' altered its audio");
        tracks_[t].instance->releaseResources();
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

    // The plug-in's own state, property by property. The copy lives beside
    // its original, so a receive slot the original holds must come back as
    // a slot of the copy's own.
    const PluginStateComparison plugin = comparePluginStates(saved, again);
    const bool slotOk = plugin.originalSlot < 1
                            ? plugin.restoredSlot == plugin.originalSlot
                            : plugin.restoredSlot >= 1 && plugin.restoredSlot != plugin.originalSlot;
    say("STATE track='" + track.name + "' bytes=" + juce::String(int(saved.getSize())) + " plugin-state=" +
        (!plugin.foundOriginal || !plugin.foundRestored ? juce::String("MISSING")
         : plugin.differences.isEmpty()                 ? juce::String("same")
                                                        : "DIFFERENT (" + plugin.differences + ")") +
        " slot=" + juce::String(plugin.originalSlot) + "->" + juce::String(plugin.restoredSlot));
    check(plugin.foundOriginal && plugin.foundRestored, "the plug-in's own state of '" + track.name + "' is missing");
    check(plugin.differences.isEmpty(), "state of '" + track.name + "' did not survive a save and restore");
    check(slotOk, "the restored copy of '" + track.name + "' shares or lost its receive slot");

    // Restored into the instance that saved it, the state comes back byte
    // for byte, wrapper and all.
    track.instance->setStateInformation(saved.getData(), int(saved.getSize()));
    juce::MemoryBlock same;
    track.instance->getStateInformation(same);
    say("STATE track='" + track.name + "' restored-into-itself=" + (same == saved ? "identical" : "DIFFERENT"));
    check(same == saved, "state of '" + track.name + "' changed when restored into its own instance");
}

// The block loop's CPU split between the host and the plug-in: the plug-in's
// share is the CPU its audio callbacks used on the host's thread plus the
// CPU of every thread it started.
void HostSession::reportUsage(const ProcessUsage& before, const ProcessUsage& after, double callbackCpuSeconds) {
    double pluginThreads = 0.0;
    for (const auto& [id, thread] : after.threads) {
        if (hostThreads_.count(id) != 0)
            continue;
        const auto earlier = before.threads.find(id);
        const std::uint64_t spent = thread.cpuNs - (earlier != before.threads.end() ? earlier->second.cpuNs : 0);
        pluginThreads += 1e-9 * double(spent);
        say("THREAD-CPU plugin-thread='" + juce::String(thread.name) + "' cpu=" + seconds(1e-9 * double(spent)));
    }
    say("LOOP-CPU process=" + seconds(after.cpuSeconds - before.cpuSeconds) +
        " plugin-threads=" + seconds(pluginThreads) + " callbacks-cpu=" + seconds(callbackCpuSeconds) +
        " plugin=" + seconds(pluginThreads + callbackCpuSeconds) +
        " context-switches=" + juce::String(after.contextSwitches - before.contextSwitches) +
        " rss-streaming=" + juce::String(ProcessUsage::residentMegabytes(), 1) + "MB");
}

int HostSession::run() {
    // Threads of the host, before any plug-in code is loaded.
    const StartTimerThread timerThread;
    hostThreads_ = ProcessUsage::threadIds();
    const double rssBase = ProcessUsage::residentMegabytes();
    if (!loadDescription())
        return -1;

    const double firstRate = options_.sampleRates[0];
    for (const auto& name : options_.trackNames) {
        Track track;
        track.name = name;
        track.instance = instantiate(firstRate);
        if (track.instance == nullptr)
            return -1;
        juce::AudioProcessor::TrackProperties props;
        props.name = name;
        track.instance->updateTrackProperties(props);
        tracks_.push_back(std::move(track));
    }
    for (const auto& track : tracks_)
        describe(track);
    say("MEMORY instances=" + juce::String(int(tracks_.size())) + " rss-before-load=" + juce::String(rssBase, 1) +
        "MB rss-idle=" + juce::String(ProcessUsage::residentMegabytes(), 1) + "MB");

    if (options_.receiveAt >= 0) {
        // Receive is not a user's choice in this version: the plug-in's test
        // seam makes every instance a Receive instance playing a known file.
        receive_ = std::make_unique<ReceiveRender>();
        check(options_.sampleRates[0] == ReceiveRender::kRate,
              "a receive run starts at 48000 Hz, the rate its file is queued at");
        juce::String error;
        const juce::File bundle = juce::File::getCurrentWorkingDirectory().getChildFile(options_.pluginPath);
        const int queued = receive_->announce(bundle, options_.receiveAt, error);
        say("RECEIVE file-queued-by=" + juce::String(queued) + " at=" + juce::String(options_.receiveAt) +
            (error.isEmpty() ? juce::String() : " error=" + error));
        check(queued == int(tracks_.size()), "not every instance queued the receive file");
        // The eight remote outputs too: a file is heard on the main output
        // only, whatever remote bus its name was given.
        for (auto& track : tracks_)
            track.instance->enableAllBuses();
    }

    for (double rate : options_.sampleRates)
        processAt(rate);
    // A saved Receive comes back as Send by design, so a Receive run's state
    // is not expected to survive unchanged.
    if (receive_ == nullptr && options_.checkState)
        for (auto& track : tracks_)
            roundTripState(track, options_.sampleRates.getLast());

    for (auto& track : tracks_) {
        track.instance->setPlayHead(nullptr);
        track.instance.reset();
        say("DESTROYED track='" + track.name + "'");
    }
    tracks_.clear();
    say(juce::String("SUMMARY ") + (failures_ == 0 ? "ok" : "FAILED") + " failures=" + juce::String(failures_));
    return failures_;
}

}  // namespace ravelto::test_host
