#pragma once

// The socket client as the bridge session's link to the companion.

#include "bridge/SocketClient.h"
#include "bridge/session/BridgeSession.h"

namespace ravelto::bridge {

class SocketBridgeLink final : public BridgeLink {
public:
    explicit SocketBridgeLink(SocketClient& client) : socket(client) {}

    bool isConnected() const override { return socket.isConnected(); }
    bool connect(const std::string& host, int port) override { return socket.connect(host, port); }
    int lastDialErrno() const override { return socket.lastDialErrno(); }
    bool dialRefused() const override { return socket.dialRefused(); }
    int dropReason() const override { return socket.dropReason(); }
    const char* dropReasonName(int reason) const override { return SocketClient::dropReasonName(reason); }
    bool sendControl(const void* frame, std::size_t length) override { return socket.sendControl(frame, length); }
    std::size_t queuedCount() const override { return socket.queuedCount(); }
    std::uint64_t stemRecordCount() const override { return socket.stemRecordCount(); }
    Drops drops() const override {
        return {socket.dropFull(), socket.dropDisc(), socket.dropStale(), socket.dropStem(), socket.dropOverlap()};
    }
    std::int32_t lastReplayPlan() const override { return socket.lastReplayPlan(); }
    std::uint64_t lastReplayBytes() const override { return socket.lastReplayBytes(); }
    const PublishedReplayReport& replayReports() const override { return socket.replayReports(); }

private:
    SocketClient& socket;
};

}  // namespace ravelto::bridge
