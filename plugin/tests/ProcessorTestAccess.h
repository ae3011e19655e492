#pragma once

#include <cstring>
#include <string_view>

#include "processor/PluginProcessor.h"

// Reaches the few fields that only a saved-state restore or the editor would
// set, so tests can put an instance into every role.
struct RaveltoProcessorTestAccess {
    static void setUserRole(ravelto::processor::RaveltoProcessor& p, ravelto::model::Role role) {
        p.roleUser_.store(role);
        p.roleSource_.store(1);
        p.receivePlayer_.setReceiving(role == ravelto::model::Role::Receive);
    }
    static void setMasterRecord(ravelto::processor::RaveltoProcessor& p, bool on) { p.masterRecord_.store(on); }
    static void setMonitorLevel(ravelto::processor::RaveltoProcessor& p, float level) {
        p.receivePlayer_.setMonitorLevel(level);
    }
    static ravelto::processor::MonitorRing& monitor(ravelto::processor::RaveltoProcessor& p) {
        return p.receivePlayer_.monitorRing();
    }
    static void queueReceiveFile(ravelto::processor::RaveltoProcessor& p,
                                 std::shared_ptr<ravelto::processor::ReceiveFile> file) {
        p.receivePlayer_.files().append(std::move(file));
    }
    static ravelto::processor::ReceiveFileList& receiveFiles(ravelto::processor::RaveltoProcessor& p) {
        return p.receivePlayer_.files();
    }
    static void tickReceiveTestimony(ravelto::processor::RaveltoProcessor& p) { p.tickReceiveTestimony(); }
    // Announcements waiting for their files, and the one timer that looks for them.
    static std::size_t waitingAnnouncements(const ravelto::processor::RaveltoProcessor& p) {
        return p.waitingAnnouncements();
    }
    static std::weak_ptr<ravelto::processor::AnnouncementPollTimer> pollTimer(
        const ravelto::processor::RaveltoProcessor& p) {
        return p.pollTimer_;
    }
    static void setReceiveSlot(ravelto::processor::RaveltoProcessor& p, std::int32_t slot) { p.receiveSlot_ = slot; }
    // The Receive step of the audio path for one block at host position `at`.
    static void playReceive(ravelto::processor::RaveltoProcessor& p, juce::AudioBuffer<float>& buffer,
                            std::int64_t at) {
        ravelto::witnesses::PlayheadInfo position;
        position.hasPosition = true;
        position.hasTimeInSamples = true;
        position.timeInSamples = at;
        p.playReceive(buffer, position);
    }
    // The bridge receive callback as the writer thread runs it.
    static ravelto::bridge::SocketClient::ReceiveCallback receiveCallback(ravelto::processor::RaveltoProcessor& p) {
        return p.makeBridgeReceiveCallback();
    }
    static ravelto::diagnostics::BreadcrumbRing<512>& crumbs(ravelto::processor::RaveltoProcessor& p) {
        return p.crumbs_;
    }
    // What the host would say about itself, as a real DAW's wrapper does.
    static void setHostFacts(ravelto::processor::RaveltoProcessor& p, std::string description, std::string wrapper) {
        p.hostFactsCache_ =
            ravelto::processor::RaveltoProcessor::HostFactsText{std::move(description), "", std::move(wrapper)};
    }
    static void setLiveScriptState(ravelto::processor::RaveltoProcessor& p, int state) {
        p.session_.setLiveScriptState(state);
    }
    // The message thread's bridge steps, called directly.
    static void dial(ravelto::processor::RaveltoProcessor& p) { p.session_.dial(); }
    static void heartbeat(ravelto::processor::RaveltoProcessor& p) { p.session_.sendHeartbeat(); }
    static const std::string& serverHost(const ravelto::processor::RaveltoProcessor& p) {
        return p.session_.serverHost();
    }
    static int serverPort(const ravelto::processor::RaveltoProcessor& p) { return p.session_.serverPort(); }
    static const std::string& currentTakeId(const ravelto::processor::RaveltoProcessor& p) {
        return p.takeWatch_.currentTakeId();
    }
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
