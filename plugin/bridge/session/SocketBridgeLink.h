/*
 * Lets code written against BridgeLink run on a real SocketClient, while a test can derive its own
 * link, as FakeLink does. Calls pass straight through to the client and their results come
 * straight back, so the adapter holds nothing but a reference.
 */
#pragma once

// The socket client as the bridge session's link to the companion.

#include "bridge/SocketClient.h"
#include "bridge/session/BridgeSession.h"

namespace ravelto::bridge {

class SocketBridgeLink final : public BridgeLink {
public:
    explicit SocketBridgeLink(SocketClient& client) : socket_(client) {}

    bool isConnected() const override { return socket_.isConnected(); }
    bool connect(const std::string& host, int port) override { return socket_.connect(host, port); }
    int lastDialErrno() const override { return socket_.lastDialErrno(); }
    bool dialRefused() const override { return socket_.dialRefused(); }
    int dropReason() const override { return socket_.dropReason(); }
    const char* dropReasonName(int reason) const override { return SocketClient::dropReasonName(reason); }
    bool sendControl(const void* frame, std::size_t length) override { return socket_.sendControl(frame, length); }
    std::size_t queuedCount() const override { return socket_.queuedCount(); }
    std::uint64_t stemRecordCount() const override { return socket_.stemRecordCount(); }
    Drops drops() const override {
        // Braces fill Drops by position, so this order must match its members: full, disc, stale,
        // stem, overlap. Two counters swapped here could still compile and be reported under each
        // other's names.
        return {socket_.dropFull(), socket_.dropDisc(), socket_.dropStale(), socket_.dropStem(), socket_.dropOverlap()};
    }
    std::int32_t lastReplayPlan() const override { return socket_.lastReplayPlan(); }
    std::uint64_t lastReplayBytes() const override { return socket_.lastReplayBytes(); }
    const PublishedReplayReport& replayReports() const override { return socket_.replayReports(); }

private:
    // Not owned: the client must outlive this link.
    SocketClient& socket_;
};

}  // namespace ravelto::bridge
