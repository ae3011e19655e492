#pragma once

// One plug-in connection as companion-sim sees it: frames in (with the
// bridge receiver's rules), hello acknowledgements and script frames out.
// No socket calls here; the server moves the bytes.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/FrameReceiver.h"
#include "companion-sim/Script.h"
#include "companion-sim/SimState.h"

namespace ravelto::companion_sim {

class Connection : public ravelto::wire::FrameHandler {
public:
    using Clock = std::chrono::steady_clock;

    Connection(int id, int fd, SimState& state, const Script* script);

    const int id;
    int fd;  // -1 once closed

    // Bytes read from the socket.
    void received(const std::uint8_t* data, std::size_t length);
    // Runs script commands until one has to wait; returns when it next wants
    // to run (Clock::time_point::max() when it has nothing to wait for).
    Clock::time_point stepScript(Clock::time_point now);

    std::vector<std::uint8_t> outbox;  // bytes waiting to be written
    std::size_t outboxSent = 0;
    bool reading = true;  // false while stalled
    bool closeRequested = false;
    bool helloSeen = false;
    std::string instanceUid;
    std::uint64_t bytesIn = 0;
    std::uint64_t stemFrames = 0;
    std::uint64_t controlMessages = 0;

    // What the instance told us about itself, and how its heartbeat runs.
    std::string role;
    std::string trackName;
    std::string stemName;
    std::string takeCase;
    std::string format;
    std::uint64_t hellos = 0;
    std::uint64_t badHellos = 0;
    std::uint64_t heartbeats = 0;
    std::uint64_t badHeartbeats = 0;
    long long maxHeartbeatGapMs = 0;
    bool lastAlive = false;
    std::vector<std::string> testimonies;  // "EVENT FILE" of each testimony, in order
    Clock::time_point lastHeartbeat{};

    void send(const std::vector<std::uint8_t>& frame);

    // FrameHandler
    void onControl(std::string_view json) override;
    void onStem(const ravelto::wire::StemView& stem) override;
    void onBadHeader(ravelto::wire::BadHeader kind) override;
    void onResync(std::size_t bytes) override;

private:
    void answerHello(const std::string& uid);
    void noteHello(const nlohmann::json& hello);
    void noteHeartbeat(const nlohmann::json& heartbeat);
    void noteTestimony(const nlohmann::json& testimony);

    SimState& state_;
    ravelto::wire::FrameReceiver receiver_{ravelto::wire::StreamDirection::FromPlugin};
    const Script* script_;
    std::size_t scriptIndex_ = 0;
    Clock::time_point sleepUntil_{};
    bool scriptDoneAnnounced_ = false;
};

// Control characters in a payload are replaced so that it stays on one line.
std::string printable(std::string_view text);

}  // namespace ravelto::companion_sim
