// Many instances' connections on the one bridge reactor thread, against
// companion-sim over loopback: one thread for all, isolation between them,
// and teardown that never waits on a companion.

#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge/BridgeLog.h"
#include "bridge/FrameBuilders.h"
#include "bridge/SocketClient.h"
#include "bridge/WireFormat.h"
#include "bridge/reactor/BridgeReactor.h"
#include "companion-sim/testing/CompanionProcess.h"

using ravelto::bridge::BridgeReactor;
using ravelto::bridge::SocketClient;
using ravelto::companion_sim::CompanionProcess;
namespace wire = ravelto::wire;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

void quietLog(const char*) {}

class Reactor : public ::testing::Test {
protected:
    void SetUp() override { previous_ = ravelto::bridge::setBridgeLogSink(quietLog); }
    void TearDown() override { ravelto::bridge::setBridgeLogSink(previous_); }
    ravelto::bridge::BridgeLogSink previous_ = nullptr;
};

template <class Done>
bool waitFor(Done done, int timeoutMs = 30'000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() >= deadline)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int threadsNamed(const std::string& name) {
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr)
        return -1;
    int found = 0;
    while (dirent* entry = ::readdir(tasks)) {
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string text;
        if (std::getline(comm, text) && text == name)
            ++found;
    }
    ::closedir(tasks);
    return found;
}

// One instance's stem: consecutive sequence numbers and positions.
struct Stem {
    std::string id;
    std::uint32_t sequence = 1000;
    std::int64_t position = 0;
    std::atomic<int> pushed{0};
    std::vector<std::uint8_t> frame;

    const std::vector<std::uint8_t>& next(std::uint32_t frames) {
        std::vector<float> samples(2 * frames, 0.25f);
        frame.clear();
        wire::appendAusFrame(frame, {id, 48000, frames, 2, position, wire::makeSequenceWord(sequence, true, false)},
                             samples.data());
        ++sequence;
        position += frames;
        return frame;
    }
};

const json* stemStats(const json& stats, const std::string& id) {
    for (const json& s : stats["stems"])
        if (s["id"] == id)
            return &s;
    return nullptr;
}

// Dials `client` and returns the companion's number for the connection.
int dial(ravelto::bridge::SocketClient& client, CompanionProcess& sim) {
    if (!client.connect("127.0.0.1", sim.port()))
        return -1;
    const auto line = sim.waitForLine("CONNECTED conn=");
    return line ? std::stoi(line->substr(std::string("CONNECTED conn=").size())) : -1;
}

}  // namespace

TEST_F(Reactor, OneThreadServesEveryConnectionAndGoesWithTheLast) {
    CompanionProcess sim({"--no-echo"});
    ASSERT_EQ(threadsNamed("Ravelto-Socket"), 0);
    std::vector<std::unique_ptr<ravelto::bridge::SocketClient>> clients;
    for (int i = 0; i < 16; ++i) {
        clients.push_back(std::make_unique<SocketClient>());
        ASSERT_TRUE(clients.back()->connect("127.0.0.1", sim.port())) << i;
    }
    EXPECT_TRUE(waitFor([] { return threadsNamed("Ravelto-Socket") == 1; }));
    EXPECT_EQ(ravelto::bridge::BridgeReactor::threadsAlive(), 1);
    // A disconnect does not end the thread; the last instance going does.
    EXPECT_TRUE(clients.front()->disconnect());
    EXPECT_EQ(ravelto::bridge::BridgeReactor::threadsAlive(), 1);
    clients.clear();
    EXPECT_EQ(ravelto::bridge::BridgeReactor::threadsAlive(), 0);
    EXPECT_EQ(threadsNamed("Ravelto-Socket"), 0);
    // And a new first instance starts it again.
    SocketClient again;
    ASSERT_TRUE(again.connect("127.0.0.1", sim.port()));
    EXPECT_EQ(ravelto::bridge::BridgeReactor::threadsAlive(), 1);
}

// 64 instances stream at once. One companion connection stops reading, one
// is closed by the companion, one instance is destroyed mid-stream: every
// other instance's frames keep arriving, without a gap, while that happens.
// Then the companion stops reading everything and all instances are torn
// down together, without waiting on it.
TEST_F(Reactor, SixtyFourConnectionsAreIsolatedFromEachOther) {
    constexpr int kInstances = 64;
    constexpr int kStalled = 0;
    constexpr int kClosed = 1;
    constexpr int kDestroyed = 2;
    CompanionProcess sim({"--caps", "stemSeq", "--no-echo"});
    std::vector<std::unique_ptr<ravelto::bridge::SocketClient>> clients(kInstances);
    std::vector<Stem> stems(kInstances);
    std::vector<int> connectionIds(kInstances);
    for (int i = 0; i < kInstances; ++i) {
        clients[i] = std::make_unique<SocketClient>();
        stems[i].id = "iso-" + std::to_string(i);
        connectionIds[i] = dial(*clients[i], sim);
        ASSERT_GE(connectionIds[i], 0) << i;
    }

    // The "audio thread": one 128-frame block per instance every 2.7 ms; the
    // stalled instance gets large blocks so that its socket fills at once.
    std::atomic<bool> streaming{true};
    std::atomic<bool> skipDestroyed{false};
    std::atomic<int> cycles{0};
    std::thread audio([&] {
        auto next = Clock::now();
        while (streaming) {
            for (int i = 0; i < kInstances; ++i) {
                if (i == kDestroyed && skipDestroyed)
                    continue;
                const std::uint32_t frames = i == kStalled ? 4096 : 128;
                const auto& f = stems[i].next(frames);
                if (clients[i]->pushStem(f.data(), f.size()))
                    ++stems[i].pushed;
            }
            ++cycles;
            next += std::chrono::microseconds(2'667);
            std::this_thread::sleep_until(next);
        }
    });
    auto waitCycles = [&](int n) {
        const int target = cycles + n;
        return waitFor([&] { return cycles >= target; });
    };

    ASSERT_TRUE(waitCycles(100));
    sim.command("stall " + std::to_string(connectionIds[kStalled]));
    sim.command("close " + std::to_string(connectionIds[kClosed]));
    skipDestroyed = true;
    ASSERT_TRUE(waitCycles(2));
    clients[kDestroyed].reset();

    // The stalled connection drops after about 3 s; meanwhile the others flow.
    const auto healthyPushedBefore = [&] {
        std::vector<int> v(kInstances);
        for (int i = 0; i < kInstances; ++i)
            v[i] = stems[i].pushed;
        return v;
    }();
    ASSERT_TRUE(waitFor([&] { return !clients[kStalled]->isConnected(); }, 60'000));
    EXPECT_EQ(clients[kStalled]->dropReason(), SocketClient::kDropWriteStalled);
    EXPECT_TRUE(waitFor([&] { return !clients[kClosed]->isConnected(); }));
    json during = sim.stats();
    for (int i = 3; i < kInstances; ++i) {
        const json* s = stemStats(during, stems[i].id);
        ASSERT_NE(s, nullptr) << i;
        EXPECT_GE((*s)["frames"].get<int>(), healthyPushedBefore[i]) << "instance " << i << " waited on another";
    }

    ASSERT_TRUE(waitCycles(100));
    streaming = false;
    audio.join();

    json stats;
    const bool complete = waitFor([&] {
        stats = sim.stats();
        for (int i = 3; i < kInstances; ++i) {
            const json* s = stemStats(stats, stems[i].id);
            if (s == nullptr || (*s)["frames"] != stems[i].pushed.load())
                return false;
        }
        return true;
    });
    ASSERT_TRUE(complete) << stats.dump();
    for (int i = 3; i < kInstances; ++i) {
        SCOPED_TRACE(i);
        const json& s = *stemStats(stats, stems[i].id);
        EXPECT_EQ(s["gaps"], 0);
        EXPECT_EQ(s["duplicates"], 0);
        EXPECT_EQ(s["positionJumps"], 0);
        EXPECT_EQ(clients[i]->dropStem(), 0u);
    }

    // Teardown with a companion that reads nothing more, every socket full:
    // no instance waits on it, let alone one after the other.
    sim.command("stall all");
    for (int i = 3; i < kInstances; ++i)
        for (int k = 0; k < 200; ++k) {
            const auto& f = stems[i].next(4096);
            (void)clients[i]->pushStem(f.data(), f.size());
        }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto start = Clock::now();
    clients.clear();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(ravelto::bridge::BridgeReactor::threadsAlive(), 0);
}

// A receive callback that blocks holds up the one reactor thread. Tearing
// down many instances behind it waits for it once (2 s for the disconnect,
// then the 10 s bound), not once per instance; every instance is let go, and
// the thread is joined once the callback has returned.
TEST_F(Reactor, TeardownBehindAStuckCallbackWaitsOnce) {
    constexpr int kInstances = 64;
    const std::string path = ::testing::TempDir() + "reactor_stuck_script.txt";
    std::ofstream(path) << "wait-hello\nauc {\"t\":\"block\"}\n";
    CompanionProcess sim({"--script", path, "--no-echo"});

    struct Gate {
        std::atomic<bool> entered{false};
        std::atomic<bool> release{false};
    };
    auto gate = std::make_shared<Gate>();
    std::vector<std::unique_ptr<ravelto::bridge::SocketClient>> clients(kInstances);
    for (int i = 0; i < kInstances; ++i) {
        clients[i] = std::make_unique<SocketClient>();
        clients[i]->setReceiveCallback([gate](const std::uint8_t*, std::size_t) {
            gate->entered = true;
            const auto until = Clock::now() + std::chrono::seconds(40);
            while (!gate->release && Clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        ASSERT_TRUE(clients[i]->connect("127.0.0.1", sim.port())) << i;
    }
    // Only the first instance says hello, so only its callback runs (and blocks).
    std::vector<std::uint8_t> hello;
    wire::appendAucFrame(hello, R"({"t":"hello","instanceUid":"stuck","role":"send"})");
    ASSERT_TRUE(clients[0]->sendControl(hello.data(), hello.size()));
    ASSERT_TRUE(waitFor([&] { return gate->entered.load(); }));

    const auto start = Clock::now();
    double slowest = 0;
    for (int i = 0; i < kInstances; ++i) {
        const auto before = Clock::now();
        clients[i].reset();
        const double took = std::chrono::duration<double>(Clock::now() - before).count();
        if (i > 0)
            slowest = std::max(slowest, took);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GE(seconds, 11.5);  // the one wait: 2 s, then the 10 s bound
    EXPECT_LT(seconds, 20.0);
    EXPECT_LT(slowest, 3.0);  // no later instance waits the bound again

    // Once the callback returns the thread ends; it is joined by the next
    // start (or when the library is unloaded), never detached.
    gate->release = true;
    EXPECT_TRUE(waitFor([] { return threadsNamed("Ravelto-Socket") == 0; }));
    SocketClient next;
    ASSERT_TRUE(next.connect("127.0.0.1", sim.port()));
    EXPECT_EQ(ravelto::bridge::BridgeReactor::threadsAlive(), 1);
}
