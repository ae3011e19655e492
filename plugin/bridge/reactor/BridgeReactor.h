#pragma once

// The process-wide bridge I/O thread ("Ravelto-Socket"). One reactor serves
// every instance's connection: it drains each connection's lanes on a 2 ms
// pacing tick while frames wait (the audio thread never signals it; it finds
// work by looking at the lanes), sends each connection's frames of a tick in
// one gathered write, reads what the companions send and hands it to each
// instance's receive callback.
//
// The message thread talks to it through a small command queue and a
// wake-up: "add" a freshly dialled connection, "remove" one (acknowledged:
// once the reactor has let go of a connection, no callback for it can run),
// "stop". The thread starts with the first user and is joined, never
// detached, when the last one goes, so no thread of the plug-in outlives its
// code.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bridge/SocketClient.h"
#include "bridge/reactor/EventLoop.h"

namespace ravelto::bridge {

class ReactorConnection;

class BridgeReactor {
public:
    // The running reactor, started for the first user; null when no thread
    // or event loop could be had.
    static std::shared_ptr<BridgeReactor> acquire();
    // The last user's release stops the thread and joins it, unless it is
    // stuck inside a receive callback: then it is joined by a later start, or
    // when the library is unloaded.
    static void release(std::shared_ptr<BridgeReactor> reactor);
    // Threads of ours that have not been joined yet (tests).
    static int threadsAlive();

    ~BridgeReactor();
    BridgeReactor(const BridgeReactor&) = delete;
    BridgeReactor& operator=(const BridgeReactor&) = delete;

    // Message thread: a connection that was just dialled (`attached` set by
    // the caller). The reactor replays the history if asked, then serves it.
    void add(std::shared_ptr<SocketClient::Shared> shared);
    // Message thread: asks the reactor to let go of the connection. From now
    // on no new receive callback starts for it.
    void remove(const std::shared_ptr<SocketClient::Shared>& shared);
    // Waits up to `timeoutMs` for the reactor to let go of `shared`. Without
    // `always`, does not wait at all while the reactor is known stuck (an
    // earlier wait timed out and it has not gone round since), so that many
    // instances torn down behind one stuck callback do not wait in turn.
    bool waitDetached(const SocketClient::Shared& shared, int timeoutMs, bool always = false);
    // The reactor has not gone round since the last teardown spent its full
    // wait on it: a later teardown does not wait again.
    bool teardownWaitSpent() const;
    void markTeardownWaitSpent();

private:
    struct Command {
        enum class Kind { Add, Remove, Stop } kind;
        std::shared_ptr<SocketClient::Shared> shared;
    };

    BridgeReactor() = default;
    bool start();
    void stopAndJoin();
    void post(Command command);
    void run();
    bool runCommands();  // false: stop
    void detach(ReactorConnection& connection);
    void notifyDetached();

    std::unique_ptr<reactor::EventLoop> loop_;
    std::thread thread_;
    std::atomic<bool> ended_{false};

    std::mutex commandMutex_;
    std::vector<Command> commands_;
    std::atomic<bool> commandsWaiting_{false};

    // Acknowledgements: `attached` of a connection goes false under this.
    std::mutex detachMutex_;
    std::condition_variable detached_;

    std::atomic<std::uint64_t> passes_{0};
    std::atomic<std::uint64_t> stuckAtPass_{~std::uint64_t(0)};
    std::atomic<std::uint64_t> teardownSpentAtPass_{~std::uint64_t(0)};

    // Reactor thread only.
    std::vector<std::unique_ptr<ReactorConnection>> connections_;
    std::vector<std::unique_ptr<ReactorConnection>> released_;  // freed after the events that may name them

    friend class ReactorHost;
};

}  // namespace ravelto::bridge
