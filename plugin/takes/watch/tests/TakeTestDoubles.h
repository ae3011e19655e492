/*
 * Lets a test drive the take objects and then read back what they sent and wrote. Messages pass
 * one of two gates, connected for the bridge and linkOpen for the cloud; one sent while its gate
 * is down is dropped and never counted. The clock, session code and edge facts are plain fields a
 * test may change between ticks. Nothing here locks, so use a double from one thread at a time.
 */
#pragma once

// Stand-ins for the take objects' collaborators: a link that records every
// message and a log that records every line.

#include <string>
#include <utility>
#include <vector>

#include "takes/watch/TakeEdges.h"
#include "takes/watch/TakeLog.h"

namespace ravelto::takes::testing {

class RecordingLog final : public TakeLog {
public:
    void line(const char* text) override { lines.emplace_back(text); }
    void fileOnly(const char* text) override { fileLines.emplace_back(text); }
    bool verbose() override { return verboseOn; }

    int count(const std::string& part, bool fileOnlyLines = false) const {
        int n = 0;
        for (const auto& l : fileOnlyLines ? fileLines : lines)
            n += l.find(part) != std::string::npos ? 1 : 0;
        return n;
    }

    std::vector<std::string> lines;
    std::vector<std::string> fileLines;
    bool verboseOn = false;
};

class RecordingLink final : public TakeLink {
public:
    void sendBridgeJson(const EdgeJson& m) override {
        if (connected)
            bridge.push_back(m);
    }
    void sendPluginJson(const std::string& type, const EdgeJson& m) override {
        if (linkOpen)
            cloud.emplace_back(type, m);
    }
    bool bridgeConnected() override { return connected; }
    bool cloudLinkOpen() override { return linkOpen; }
    std::string sessionCode() override { return code; }
    std::int64_t wallClockMs() override { return nowMs; }
    // Counts up from 0 and wraps after 35, so each run draws the same digits.
    int randomDigit36() override { return digit++ % 36; }
    EdgeFacts edgeFacts() override { return facts; }
    void sendTrackName() override { ++trackNames; }

    // With recording left at -1 the type alone decides; 0 also matches a message that has no
    // "recording" field.
    int bridgeCount(const std::string& t, int recording = -1) const {
        int n = 0;
        for (const auto& m : bridge)
            if (m.value("t", "") == t && (recording < 0 || m.value("recording", false) == (recording == 1)))
                ++n;
        return n;
    }

    bool connected = true;
    bool linkOpen = true;
    std::string code = "JAM";
    std::int64_t nowMs = 1'700'000'000'000;
    int digit = 0;
    EdgeFacts facts;
    int trackNames = 0;
    std::vector<EdgeJson> bridge;
    std::vector<std::pair<std::string, EdgeJson>> cloud;
};

}  // namespace ravelto::takes::testing
