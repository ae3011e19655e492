#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "AtomicString.h"
#include "Breadcrumbs.h"
#include "GlobalPluginState.h"
#include "Role.h"
#include "SocketClient.h"

// One instance per DAW track that carries the plug-in. The host's message
// thread constructs and destroys it and runs the 33 ms tick; the audio thread
// runs processBlock; the bridge writer thread only reaches it through
// callbacks that carry `aliveToken`.
class RaveltoProcessor : public juce::AudioProcessor,
                         public juce::AsyncUpdater,
                         public juce::Timer {
public:
    static constexpr int kTickMs = 33;
    static constexpr int kRemoteOutputs = 8;

    RaveltoProcessor();
    ~RaveltoProcessor() override;

    // Double precision stays the framework's default; keep its overloads visible.
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    const juce::String getName() const override { return "Ravelto"; }
    void prepareToPlay(double sampleRate, int maximumBlockSize) override;
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed(juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorParameter* getBypassParameter() const override { return bypass; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    void updateTrackProperties(const TrackProperties& properties) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;
    void handleAsyncUpdate() override {}
    void timerCallback() override;

    ravelto::Role effectiveRole() const;
    // Classifies the host track name and claims or releases the receive slot.
    void masterBusCheck(const juce::String& hostTrackName);

    // Read-only views for the editor, the tests and the tick.
    std::string getTrackName() const { return trackName.get(); }
    std::string getSessionCode() const { return sessionCode.get(); }
    const std::string& getInstanceUid() const { return instanceUid; }
    const std::string& getCrumbRingId() const { return crumbRingId; }
    std::int32_t getReceiveSlot() const { return receiveSlot; }
    bool isOnMasterBus() const { return onMasterBus.load(); }
    bool isPrepared() const { return prepared; }
    double getPreparedSampleRate() const { return sampleRate; }
    int getPreparedBlockSize() const { return blockSize; }
    std::uint32_t getStemSequenceStart() const { return stemSequenceStart; }
    std::shared_ptr<std::atomic<bool>> getAliveToken() const { return aliveToken; }
    ravelto::SocketClient& getSocketClient() { return socket; }
    const ravelto::BreadcrumbRing<512>& getBreadcrumbs() const { return crumbs; }

private:
    static BusesProperties makeBuses();
    static std::uint32_t drawSequenceStart();

    // Identity and session settings.
    ravelto::AtomicString trackName{"Track 1"};
    bool hostTrackNameSeen = false;
    std::string stemName;
    std::string instanceUid;
    ravelto::AtomicString sessionCode;
    std::string sessionFolder;
    std::string serverHost = "127.0.0.1";
    std::int32_t serverPort = 9876;
    std::atomic<float> monitorLevel{0.8f};
    std::string subscribedSourceUid;

    // Role and registry.
    std::atomic<bool> onMasterBus{false};
    std::int32_t receiveSlot = -1;
    std::atomic<std::int32_t> roleUser{0};
    std::atomic<std::int32_t> roleSource{0};
    std::atomic<bool> masterRecord{false};
    bool roleRestored = false;
    bool hiddenReceiveRestored = false;
    bool stateRestored = false;
    bool helloDirty = false;

    // Prepare state.
    double sampleRate = 48000.0;
    int blockSize = 512;
    bool prepared = false;
    std::atomic<std::int32_t> firstPrepareMs{0};
    std::int32_t declaredBlockSize = 0;
    std::int64_t lastRoundedSampleRate = 0;

    // Callbacks posted to the message thread carry a copy and do nothing once
    // it turns false in teardown.
    std::shared_ptr<std::atomic<bool>> aliveToken = std::make_shared<std::atomic<bool>>(true);

    juce::AudioParameterBool* bypass = nullptr;

    // Audio path.
    std::uint32_t stemSequenceStart = 0;
    std::atomic<bool> resetInputWitness{false};
    std::unique_ptr<float[]> inputHistory;  // two channels of 131,072 samples
    std::unique_ptr<float[]> monitorRing[2];
    static constexpr int kInputHistorySamples = 131072;
    static constexpr int kMonitorRingSamples = 65536;

    std::string crumbRingId;

    // Declared last among the members the writer thread can reach, so it is
    // destroyed first; teardown stops it explicitly before anything else.
    ravelto::BreadcrumbRing<512> crumbs;
    ravelto::CrumbCursor crumbFlushCursor;
    ravelto::SocketClient socket;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RaveltoProcessor)
};
