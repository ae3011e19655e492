#pragma once

#include <cstring>
#include <string_view>

#include "PluginProcessor.h"

// Reaches the few fields that only a saved-state restore or the editor would
// set, so tests can put an instance into every role.
struct RaveltoProcessorTestAccess {
    static void setUserRole(RaveltoProcessor& p, ravelto::Role role) {
        p.roleUser.store(std::int32_t(role));
        p.roleSource.store(1);
    }
    static void setMasterRecord(RaveltoProcessor& p, bool on) { p.masterRecord.store(on); }
    static void setMonitorLevel(RaveltoProcessor& p, float level) { p.monitorLevel.store(level); }
    static ravelto::MonitorRing& monitor(RaveltoProcessor& p) { return p.monitor; }
    static void queueReceiveFile(RaveltoProcessor& p, ravelto::ReceiveFile file) {
        std::lock_guard lock(p.receiveFilesMutex);
        p.receiveFiles.push_back(std::move(file));
    }
    static std::mutex& receiveFilesMutex(RaveltoProcessor& p) { return p.receiveFilesMutex; }
    // The message thread's bridge steps, called directly.
    static void dial(RaveltoProcessor& p) { p.dialBridge(); }
    static void heartbeat(RaveltoProcessor& p) { p.sendHeartbeat(); }
    static const std::string& serverHost(const RaveltoProcessor& p) { return p.serverHost; }
    static int serverPort(const RaveltoProcessor& p) { return p.serverPort; }
};

// A rolling transport at 120 bpm, advanced by the test after each block.
class TestPlayHead : public juce::AudioPlayHead {
public:
    juce::Optional<PositionInfo> getPosition() const override {
        if (!present) return {};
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
