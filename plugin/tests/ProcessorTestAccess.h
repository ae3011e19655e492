#pragma once

#include <cstring>
#include <string_view>

#include "processor/PluginProcessor.h"

// Reaches the few fields that only a saved-state restore or the editor would
// set, so tests can put an instance into every role.
struct RaveltoProcessorTestAccess {
    static void setUserRole(RaveltoProcessor& p, ravelto::Role role) {
        p.roleUser.store(std::int32_t(role));
        p.roleSource.store(1);
        p.receivePlayer.setReceiving(role == ravelto::Role::Receive);
    }
    static void setMasterRecord(RaveltoProcessor& p, bool on) { p.masterRecord.store(on); }
    static void setMonitorLevel(RaveltoProcessor& p, float level) { p.receivePlayer.setMonitorLevel(level); }
    static ravelto::MonitorRing& monitor(RaveltoProcessor& p) { return p.receivePlayer.monitorRing(); }
    static void queueReceiveFile(RaveltoProcessor& p, std::shared_ptr<ravelto::ReceiveFile> file) {
        p.receivePlayer.files().append(std::move(file));
    }
    static ravelto::ReceiveFileList& receiveFiles(RaveltoProcessor& p) { return p.receivePlayer.files(); }
    static void tickReceiveTestimony(RaveltoProcessor& p) { p.tickReceiveTestimony(); }
    static void setReceiveSlot(RaveltoProcessor& p, std::int32_t slot) { p.receiveSlot = slot; }
    // The Receive step of the audio path for one block at host position `at`.
    static void playReceive(RaveltoProcessor& p, juce::AudioBuffer<float>& buffer, std::int64_t at) {
        ravelto::PlayheadInfo position;
        position.hasPosition = true;
        position.hasTimeInSamples = true;
        position.timeInSamples = at;
        p.playReceive(buffer, position);
    }
    // The bridge receive callback as the writer thread runs it.
    static ravelto::SocketClient::ReceiveCallback receiveCallback(RaveltoProcessor& p) {
        return p.makeBridgeReceiveCallback();
    }
    static ravelto::BreadcrumbRing<512>& crumbs(RaveltoProcessor& p) { return p.crumbs; }
    // What the host would say about itself, as a real DAW's wrapper does.
    static void setHostFacts(RaveltoProcessor& p, std::string description, std::string wrapper) {
        p.hostFactsCache = RaveltoProcessor::HostFactsText{std::move(description), "", std::move(wrapper)};
    }
    static void setLiveScriptState(RaveltoProcessor& p, int state) { p.session.setLiveScriptState(state); }
    // The message thread's bridge steps, called directly.
    static void dial(RaveltoProcessor& p) { p.session.dial(); }
    static void heartbeat(RaveltoProcessor& p) { p.session.sendHeartbeat(); }
    static const std::string& serverHost(const RaveltoProcessor& p) { return p.session.serverHost(); }
    static int serverPort(const RaveltoProcessor& p) { return p.session.serverPort(); }
};

// A rolling transport at 120 bpm, advanced by the test after each block.
class TestPlayHead : public juce::AudioPlayHead {
public:
    juce::Optional<PositionInfo> getPosition() const override {
        if (!present)
            return {};
        PositionInfo info;
        info.setTimeInSamples(position);
        info.setTimeInSeconds(double(position) / 48000.0);
        info.setBpm(120.0);
        info.setIsPlaying(true);
        info.setIsRecording(recording);
        return info;
    }
    juce::int64 position = 0;
    bool recording = false;
    bool present = true;
};
