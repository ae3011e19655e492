#include "bridge/reactor/BridgeReactor.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "bridge/BridgeLog.h"
#include "bridge/ThreadName.h"
#include "bridge/reactor/ReactorConnection.h"

namespace ravelto::bridge {
namespace {

constexpr std::size_t kReceiveBufferBytes = 65'536;
constexpr std::size_t kEventsPerWait = 64;
// A connection with frames waiting is served once per pacing tick. A writer
// of its own would pass at most every 2 ms: after each drain it waits up to
// 1 ms for the companion to say something (it rarely does) and then sleeps
// 1 ms. The tick keeps that cadence, so each gathered write carries the
// frames of about one and a half 64-frame blocks rather than one: a send to
// the companion costs the same system call and wake-up whatever it carries.
constexpr int kPacingMs = 2;
constexpr int kIdleWaitMs = 50;
constexpr int kIdlePassesBeforeLongWait = 200;
constexpr int kIdlePassCap = 1'000;
// How long the last user's release waits for the thread before leaving it
// to be joined later (it can only be that late inside a stuck callback).
constexpr int kStopWaitMs = 2'000;

std::int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Owns the running reactor and the ones that were stopped but could not be
// joined yet. Lives in static storage of the library: its destructor, run
// when the library is unloaded or the process exits, joins whatever thread
// is left, so none can run code that is no longer mapped.
class ReactorHost {
public:
    ~ReactorHost() {
        std::vector<std::shared_ptr<BridgeReactor>> left;
        {
            std::lock_guard lock(mutex_);
            if (current_)
                left.push_back(std::move(current_));
            for (auto& r : retired_)
                left.push_back(std::move(r));
            retired_.clear();
        }
        for (auto& r : left)
            r->stopAndJoin();
    }

    std::shared_ptr<BridgeReactor> acquire() {
        std::vector<std::shared_ptr<BridgeReactor>> finished;
        std::shared_ptr<BridgeReactor> result;
        {
            std::lock_guard lock(mutex_);
            // Join the stopped ones whose thread has ended meanwhile.
            auto ended = std::stable_partition(retired_.begin(), retired_.end(),
                                               [](const auto& r) { return !r->ended_.load(); });
            std::move(ended, retired_.end(), std::back_inserter(finished));
            retired_.erase(ended, retired_.end());
            if (!current_) {
                std::shared_ptr<BridgeReactor> fresh(new BridgeReactor());
                if (fresh->start())
                    current_ = std::move(fresh);
            }
            if (current_) {
                ++users_;
                result = current_;
            }
        }
        for (auto& r : finished)
            r->stopAndJoin();  // already ended: returns at once
        return result;
    }

    void release(std::shared_ptr<BridgeReactor> reactor) {
        if (!reactor)
            return;
        std::shared_ptr<BridgeReactor> stopping;
        {
            std::lock_guard lock(mutex_);
            if (reactor != current_ || --users_ > 0)
                return;
            stopping = std::move(current_);
        }
        stopping->post({BridgeReactor::Command::Kind::Stop, nullptr});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopWaitMs);
        while (!stopping->ended_.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (stopping->ended_.load()) {
            stopping->stopAndJoin();
            return;
        }
        bridgeLog("BRIDGE-REACTOR busy in a receive callback at the last release — joined later, never detached");
        std::lock_guard lock(mutex_);
        retired_.push_back(std::move(stopping));
    }

    int threadsAlive() {
        std::lock_guard lock(mutex_);
        int alive = current_ ? 1 : 0;
        for (const auto& r : retired_)
            alive += r->thread_.joinable() ? 1 : 0;
        return alive;
    }

private:
    std::mutex mutex_;
    std::shared_ptr<BridgeReactor> current_;
    int users_ = 0;
    std::vector<std::shared_ptr<BridgeReactor>> retired_;
};

namespace {
ReactorHost& reactorHost() {
    static ReactorHost host;
    return host;
}
}  // namespace

std::shared_ptr<BridgeReactor> BridgeReactor::acquire() { return reactorHost().acquire(); }
void BridgeReactor::release(std::shared_ptr<BridgeReactor> reactor) { reactorHost().release(std::move(reactor)); }
int BridgeReactor::threadsAlive() { return reactorHost().threadsAlive(); }

BridgeReactor::~BridgeReactor() { stopAndJoin(); }

bool BridgeReactor::start() {
    loop_ = reactor::makeEventLoop();
    if (!loop_ || !loop_->valid())
        return false;
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void BridgeReactor::stopAndJoin() {
    if (!thread_.joinable())
        return;
    post({Command::Kind::Stop, nullptr});
    thread_.join();
}

void BridgeReactor::post(Command command) {
    {
        std::lock_guard lock(commandMutex_);
        commands_.push_back(std::move(command));
        commandsWaiting_.store(true, std::memory_order_release);
    }
    loop_->wake();
}

void BridgeReactor::add(std::shared_ptr<SocketClient::Shared> shared) { post({Command::Kind::Add, std::move(shared)}); }

void BridgeReactor::remove(const std::shared_ptr<SocketClient::Shared>& shared) {
    // The gate: whatever the reactor is doing now, it starts no new callback
    // for this instance.
    if (shared->removeRequested.exchange(true, std::memory_order_acq_rel))
        return;  // already asked
    post({Command::Kind::Remove, shared});
}

bool BridgeReactor::waitDetached(const SocketClient::Shared& shared, int timeoutMs, bool always) {
    auto isDetached = [&] { return !shared.attached.load(std::memory_order_acquire); };
    if (isDetached())
        return true;
    if (!always && stuckAtPass_.load(std::memory_order_acquire) == passes_.load(std::memory_order_acquire))
        return false;  // still inside the call that made an earlier wait time out
    std::unique_lock lock(detachMutex_);
    if (detached_.wait_for(lock, std::chrono::milliseconds(timeoutMs), isDetached))
        return true;
    stuckAtPass_.store(passes_.load(std::memory_order_acquire), std::memory_order_release);
    return false;
}

bool BridgeReactor::teardownWaitSpent() const {
    return teardownSpentAtPass_.load(std::memory_order_acquire) == passes_.load(std::memory_order_acquire);
}

void BridgeReactor::markTeardownWaitSpent() {
    teardownSpentAtPass_.store(passes_.load(std::memory_order_acquire), std::memory_order_release);
}

void BridgeReactor::notifyDetached() {
    // Taking the mutex orders the flag change before a waiter's re-check.
    { std::lock_guard lock(detachMutex_); }
    detached_.notify_all();
}

void BridgeReactor::detach(ReactorConnection& connection) {
    connection.end();
    if (connection.descriptor() >= 0)
        loop_->unwatch(connection.descriptor());
    auto it =
        std::find_if(connections_.begin(), connections_.end(), [&](const auto& c) { return c.get() == &connection; });
    if (it == connections_.end())
        return;
    std::unique_ptr<ReactorConnection> gone = std::move(*it);
    connections_.erase(it);
    gone->state().attached.store(false, std::memory_order_release);
    notifyDetached();
    released_.push_back(std::move(gone));
}

bool BridgeReactor::runCommands() {
    std::vector<Command> batch;
    {
        std::lock_guard lock(commandMutex_);
        batch.swap(commands_);
        commandsWaiting_.store(false, std::memory_order_release);
    }
    bool keepRunning = true;
    for (Command& command : batch) {
        switch (command.kind) {
            case Command::Kind::Add: {
                auto connection = std::make_unique<ReactorConnection>(std::move(command.shared));
                ReactorConnection& c = *connection;
                connections_.push_back(std::move(connection));
                c.begin();
                if (c.descriptor() < 0 || !loop_->watch(c.descriptor(), &c, false)) {
                    c.state().dropConnection(SocketClient::kDropWriteError);
                    detach(c);
                }
                break;
            }
            case Command::Kind::Remove: {
                for (auto& c : connections_)
                    if (c->sharedState() == command.shared) {
                        detach(*c);
                        break;
                    }
                break;
            }
            case Command::Kind::Stop:
                keepRunning = false;
                break;
        }
    }
    return keepRunning;
}

void BridgeReactor::run() {
    setCurrentThreadName("Ravelto-Socket");
    deferBridgeLogsOnThisThread();
    std::vector<std::uint8_t> received(kReceiveBufferBytes);
    reactor::LoopEvent events[kEventsPerWait];
    std::int64_t nextPassMs = steadyMs();
    int idlePasses = 0;
    bool running = true;
    while (running) {
        std::int64_t now = steadyMs();
        // While anything waits or happened lately, pace at the tick; an idle
        // reactor sleeps 50 ms at a time (readable sockets still wake it).
        bool busy = idlePasses <= kIdlePassesBeforeLongWait;
        std::int64_t timeout = kIdleWaitMs;
        for (const auto& c : connections_) {
            if (!c->writeBlocked() && c->hasWork())
                busy = true;
            const std::int64_t stall = c->stallRemainingMs(now);
            if (stall >= 0)
                timeout = std::min(timeout, stall);
        }
        if (busy)
            timeout = std::min<std::int64_t>(timeout, std::max<std::int64_t>(0, nextPassMs - now));
        bool woken = false;
        const std::size_t n = loop_->wait(events, kEventsPerWait, int(timeout), woken);
        passes_.fetch_add(1, std::memory_order_acq_rel);
        if (woken || commandsWaiting_.load(std::memory_order_acquire))
            running = runCommands();
        if (!running)
            break;

        bool active = false;
        for (std::size_t i = 0; i < n; ++i) {
            auto* c = static_cast<ReactorConnection*>(events[i].token);
            // A connection let go earlier in this pass is skipped.
            if (std::none_of(connections_.begin(), connections_.end(), [&](const auto& p) { return p.get() == c; }))
                continue;
            if (events[i].writable && c->watchingWrite) {
                c->writable();
                c->watchingWrite = false;
                (void)loop_->change(c->descriptor(), c, false);
            }
            if (events[i].readable || events[i].hangup || events[i].error) {
                bool got = false;
                const bool errorOnly = events[i].error && !events[i].readable && !events[i].hangup;
                if (!c->receive(received.data(), received.size(), errorOnly, got)) {
                    detach(*c);
                    continue;
                }
                active = active || got;
            }
        }

        now = steadyMs();
        if (now >= nextPassMs) {
            nextPassMs = now + kPacingMs;
            bool queued = false;
            for (std::size_t i = 0; i < connections_.size();) {
                ReactorConnection& c = *connections_[i];
                const auto pass = c.send(now);
                if (c.dropped() || c.checkStall(now)) {
                    detach(c);
                    continue;
                }
                if (c.writeBlocked() && !c.watchingWrite) {
                    c.watchingWrite = true;  // woken when the socket takes bytes again
                    (void)loop_->change(c.descriptor(), &c, true);
                }
                active = active || pass.active;
                queued = queued || (!c.writeBlocked() && c.hasWork());
                ++i;
            }
            if (active || queued) {
                idlePasses = 0;
            } else if (idlePasses < kIdlePassCap) {
                ++idlePasses;
            }
        }
        released_.clear();
    }
    // Stopped: whatever is still served (only a connection whose instance
    // was let go) is released, which frees its state.
    while (!connections_.empty())
        detach(*connections_.front());
    released_.clear();
    ended_.store(true, std::memory_order_release);
}

}  // namespace ravelto::bridge
