// SocketClient against companion-sim over loopback: the reactor thread, drops,
// redial with replay, and teardown behind a reactor that will not let go.

#include <gtest/gtest.h>

#include <dirent.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/BridgeLog.h"
#include "bridge/FrameBuilders.h"
#include "bridge/FrameReceiver.h"
#include "bridge/SocketClient.h"
#include "bridge/WireFormat.h"
#include "companion-sim/testing/CompanionProcess.h"

using ravelto::bridge::SocketClient;
using ravelto::companion_sim::CompanionProcess;
namespace wire = ravelto::wire;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

std::mutex gLogMutex;
std::vector<std::string> gLog;

void captureLog(const char* text) {
    std::lock_guard<std::mutex> lock(gLogMutex);
    gLog.emplace_back(text);
}

bool logContains(const std::string& needle) {
    std::lock_guard<std::mutex> lock(gLogMutex);
    for (const auto& line : gLog)
        if (line.find(needle) != std::string::npos)
            return true;
    return false;
}

class Loopback : public ::testing::Test {
protected:
    void SetUp() override {
        ravelto::bridge::setBridgeLogSink(captureLog);
        std::lock_guard<std::mutex> lock(gLogMutex);
        gLog.clear();
    }
    void TearDown() override { ravelto::bridge::setBridgeLogSink(nullptr); }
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

std::vector<std::uint8_t> aucFrame(const std::string& text) {
    std::vector<std::uint8_t> f;
    wire::appendAucFrame(f, text);
    return f;
}

// Builds the AUS frames of one stem the way the audio path does.
struct StemSource {
    std::string id = "stem-under-test";
    std::uint32_t frames = 128;
    std::uint32_t nextSequence = wire::kSeqModulus - 50;  // crosses the 28-bit wrap
    std::int64_t position = 0;
    std::vector<float> samples = std::vector<float>(2 * 128, 0.25f);
    std::vector<std::uint8_t> frame;

    // Pushes the next frame; false when the client refused it.
    bool pushTo(ravelto::bridge::SocketClient& client) {
        const auto& f = next();
        return client.pushStem(f.data(), f.size());
    }

    const std::vector<std::uint8_t>& next() {
        frame.clear();
        wire::appendAusFrame(frame, {id, 48000, frames, 2, position, wire::makeSequenceWord(nextSequence, true, false)},
                             samples.data());
        nextSequence = (nextSequence + 1) % wire::kSeqModulus;
        position += frames;
        return frame;
    }
};

// Receive state the processor's callback would touch: owned by the callable.
struct Received : wire::FrameHandler {
    std::atomic<int> acks{0};
    std::atomic<bool> stemSeq{false};
    void onControl(std::string_view text) override {
        const json m = json::parse(text, nullptr, false);
        if (m.is_object() && m.value("t", "") == "ack") {
            for (const auto& cap : m.value("caps", json::array()))
                if (cap == "stemSeq")
                    stemSeq = true;
            ++acks;
        }
    }
};

struct ReceiveSide {
    wire::FrameReceiver receiver{wire::StreamDirection::FromCompanion};
    Received frames;
};

void installParser(ravelto::bridge::SocketClient& client, const std::shared_ptr<ReceiveSide>& side) {
    client.setReceiveCallback(
        [side](const std::uint8_t* data, std::size_t length) { side->receiver.feed(data, length, side->frames); });
}

void sayHello(ravelto::bridge::SocketClient& client, const std::string& uid) {
    const auto hello = aucFrame(R"({"t":"hello","instanceUid":")" + uid + R"(","role":"send"})");
    ASSERT_TRUE(client.sendControl(hello.data(), hello.size()));
}

const json& stemStats(const json& stats, const std::string& id) {
    for (const json& s : stats["stems"])
        if (s["id"] == id)
            return s;
    static const json none;
    return none;
}

bool threadNamed(const std::string& name) {
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr)
        return false;
    bool found = false;
    while (dirent* entry = ::readdir(tasks)) {
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string text;
        if (std::getline(comm, text) && text == name)
            found = true;
    }
    ::closedir(tasks);
    return found;
}

}  // namespace

TEST_F(Loopback, DialsOnlyLoopbackHosts) {
    ravelto::bridge::SocketClient client;
    EXPECT_FALSE(client.connect("192.0.2.1", 9876));
    EXPECT_TRUE(logContains("BRIDGE-DIAL refused: not a loopback host"));
    EXPECT_FALSE(client.connect("localhost", 9876));  // names are not dialled either

    // A loopback port where nobody listens: refused, errno says so.
    CompanionProcess probe;
    const int port = probe.port();
    probe.stop();
    errno = 0;
    EXPECT_FALSE(client.connect("127.0.0.1", port));
    EXPECT_EQ(errno, ECONNREFUSED);
    EXPECT_FALSE(client.isConnected());
    EXPECT_FALSE(client.hasConnectedOnce());
}

TEST_F(Loopback, HelloIsAcknowledgedAndStemsArrive) {
    CompanionProcess sim({"--caps", "crumbs,stemSeq", "--no-echo"});
    auto side = std::make_shared<ReceiveSide>();
    ravelto::bridge::SocketClient client;
    installParser(client, side);
    ASSERT_TRUE(client.connect("127.0.0.1", sim.port()));
    EXPECT_TRUE(client.isConnected());
    EXPECT_TRUE(waitFor([] { return threadNamed("Ravelto-Socket"); }));
    sayHello(client, "uid-1");
    ASSERT_TRUE(waitFor([&] { return side->frames.acks.load() == 1; }));
    EXPECT_TRUE(side->frames.stemSeq);

    StemSource source;
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(source.pushTo(client));
    json stats;
    ASSERT_TRUE(waitFor([&] {
        stats = sim.stats();
        return stats["stemFrames"] == 200;
    })) << stats.dump();
    const json& s = stemStats(stats, source.id);
    EXPECT_EQ(s["gaps"], 0);
    EXPECT_EQ(s["positionJumps"], 0);
    // The reactor lets go of a frame only after the companion may already
    // have read it (it is kept for replay first), so wait for that too.
    EXPECT_TRUE(waitFor([&] { return client.queuedCount() == 0u; })) << client.queuedCount();

    EXPECT_TRUE(client.disconnect());
    EXPECT_FALSE(client.isConnected());
    EXPECT_FALSE(client.reactorServing());
}

// The companion drops the connection while stems stream; stems pushed while
// down wait in the lane; the redial replays the history once the companion
// has answered the new connection's hello. The companion, which discards
// duplicates, ends with every frame exactly once and no gap.
TEST_F(Loopback, RedialReplaysHistoryAndEveryFrameArrivesOnce) {
    CompanionProcess sim({"--caps", "stemSeq", "--no-echo"});
    auto side = std::make_shared<ReceiveSide>();
    ravelto::bridge::SocketClient client;
    installParser(client, side);
    ASSERT_TRUE(client.connect("127.0.0.1", sim.port()));
    sayHello(client, "uid-replay");
    ASSERT_TRUE(waitFor([&] { return side->frames.acks.load() == 1; }));
    client.setReplayEnabled(side->frames.stemSeq);  // what the ack handler does
    EXPECT_EQ(client.lastReplayPlan(), 0);          // nothing sent yet, nothing to replay

    StemSource source;
    int pushed = 0;
    auto push = [&](int n) {
        for (int i = 0; i < n; ++i, ++pushed) {
            ASSERT_TRUE(source.pushTo(client));
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    };
    push(300);
    sim.command("close all");
    push(100);  // some still go out on the dying connection, some wait in the lane
    ASSERT_TRUE(waitFor([&] { return !client.isConnected(); }));
    const int reason = client.dropReason();
    EXPECT_TRUE(reason == SocketClient::kDropPeerClosed || reason == SocketClient::kDropWriteError ||
                reason == SocketClient::kDropReadError)
        << SocketClient::dropReasonName(reason);
    push(100);
    EXPECT_GT(client.stemRecordCount(), 0u);

    ASSERT_TRUE(client.connect("127.0.0.1", sim.port()));
    EXPECT_GT(client.lastReplayPlan(), 0);
    EXPECT_GT(client.lastReplayBytes(), 0u);
    push(100);
    sayHello(client, "uid-replay");
    ASSERT_TRUE(waitFor([&] { return side->frames.acks.load() == 2; }));
    client.setReplayEnabled(side->frames.stemSeq);

    json stats;
    ASSERT_TRUE(waitFor([&] {
        stats = sim.stats();
        return stats["stemFrames"] == pushed;
    })) << stats.dump();
    const json& s = stemStats(stats, source.id);
    EXPECT_EQ(s["frames"], pushed);
    EXPECT_EQ(s["gaps"], 0);
    EXPECT_EQ(s["late"], 0);
    EXPECT_GT(s["duplicates"], 0);  // the replay re-sent frames the companion had
    EXPECT_EQ(s["discarded"], s["duplicates"]);
    EXPECT_EQ(s["positionJumps"], 0);

    ravelto::bridge::ReplayReport report;
    std::uint32_t sequence = 0;
    ASSERT_TRUE(client.readReplayReport(report, sequence));
    EXPECT_EQ(sequence, 1u);
    EXPECT_FALSE(report.failed);
    EXPECT_FALSE(report.tooOld);
    EXPECT_EQ(report.packets, client.lastReplayPlan());
    EXPECT_TRUE(report.sequenceKnown);
    EXPECT_EQ(client.dropStem(), 0u);
}

// A replay goes out only on the word of the companion it goes to: the
// answer to the new connection's hello. A drop before the old connection's
// hello was answered still gets its replay; a companion that does not
// promise stemSeq gets none, whatever an earlier one said. Either way the
// stems that waited for the answer arrive after it, in order.
TEST_F(Loopback, ReplayWaitsForTheNewConnectionsAnswer) {
    struct Case {
        const char* name;
        bool firstAnswered;      // the first connection's hello was answered before the drop
        const char* secondCaps;  // what the companion of the second connection announces
        bool replays;
    };
    const Case cases[] = {
        {"dropped before any answer", false, "stemSeq", true},
        {"second companion without stemSeq", true, "crumbs", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto first = std::make_unique<CompanionProcess>(std::vector<std::string>{"--caps", "stemSeq", "--no-echo"});
        auto side = std::make_shared<ReceiveSide>();
        ravelto::bridge::SocketClient client;
        installParser(client, side);
        ASSERT_TRUE(client.connect("127.0.0.1", first->port()));
        if (c.firstAnswered) {
            sayHello(client, "uid-answer");
            ASSERT_TRUE(waitFor([&] { return side->frames.acks.load() == 1; }));
            client.setReplayEnabled(side->frames.stemSeq);
        }
        StemSource source;
        for (int i = 0; i < 50; ++i)
            ASSERT_TRUE(source.pushTo(client));
        ASSERT_TRUE(waitFor([&] { return first->stats()["stemFrames"] == 50 && client.stemRecordCount() == 0; }));
        first->command("close all");
        ASSERT_TRUE(waitFor([&] { return !client.isConnected(); }));
        first->stop();
        first.reset();

        // A companion started afresh, which has none of the frames.
        CompanionProcess second({"--caps", c.secondCaps, "--no-echo"});
        ASSERT_TRUE(client.connect("127.0.0.1", second.port()));
        EXPECT_EQ(client.lastReplayPlan(), 50);
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(source.pushTo(client));
        // Nothing of the stem goes out before the answer.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(second.stats()["stemFrames"], 0);
        const int acksBefore = side->frames.acks.load();
        side->frames.stemSeq = false;
        sayHello(client, "uid-answer");
        ASSERT_TRUE(waitFor([&] { return side->frames.acks.load() == acksBefore + 1; }));
        client.setReplayEnabled(side->frames.stemSeq);

        const int expected = c.replays ? 70 : 20;
        json stats;
        ASSERT_TRUE(waitFor([&] {
            stats = second.stats();
            return stats["stemFrames"] == expected;
        })) << stats.dump();
        const json& s = stemStats(stats, source.id);
        EXPECT_EQ(s["replayed"], c.replays ? 50 : 0);
        EXPECT_EQ(s["duplicates"], 0);
        EXPECT_EQ(s["gaps"], 0);
        EXPECT_EQ(s["late"], 0);
        EXPECT_EQ(s["positionJumps"], 0);
        ravelto::bridge::ReplayReport report;
        std::uint32_t sequence = 0;
        ASSERT_TRUE(waitFor([&] { return client.readReplayReport(report, sequence) && sequence == 1; }));
        EXPECT_EQ(report.packets, c.replays ? 50 : 0);
        EXPECT_EQ(report.declined, !c.replays);
        EXPECT_FALSE(report.unanswered);
        EXPECT_TRUE(client.disconnect());
    }
}

TEST_F(Loopback, CompanionThatStopsReadingDropsWithWriteStalled) {
    // The companion reads nothing at all and keeps its receive buffer small.
    CompanionProcess sim({"--stall-after", "0", "--rcvbuf", "4096", "--no-echo"});
    ravelto::bridge::SocketClient client;
    ASSERT_TRUE(client.connect("127.0.0.1", sim.port()));
    StemSource source;
    source.frames = 1024;
    source.samples.assign(2 * 1024, 0.5f);
    // About 8 MB at once: more than the socket buffers on both sides hold
    // (the kernel caps a socket's send buffer at 4 MB), so the reactor fills
    // them within moments and then stalls.
    const auto start = Clock::now();
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(source.pushTo(client)) << i;
    ASSERT_TRUE(waitFor([&] { return !client.isConnected(); }, 60'000));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Thirty 100 ms waits without progress: about 3 s after the stall began.
    EXPECT_GE(seconds, 2.5);
    EXPECT_LE(seconds, 6.0);
    EXPECT_EQ(client.dropReason(), SocketClient::kDropWriteStalled);
    EXPECT_STREQ(SocketClient::dropReasonName(client.dropReason()), "write-stalled-3s");
    EXPECT_GT(client.stemRecordCount(), 0u);  // what was not sent waits for the redial
    EXPECT_TRUE(client.disconnect());
}

namespace {

// The replay history's clock, stepped by the tests below.
std::atomic<std::int64_t> gFakeNowMs{0};
std::int64_t fakeNowMs() { return gFakeNowMs.load(); }

// A client on a companion that discards duplicates, with replay on and the
// fake clock installed.
struct ReplayRig {
    CompanionProcess sim{{"--caps", "stemSeq", "--no-echo"}};
    std::shared_ptr<ReceiveSide> side = std::make_shared<ReceiveSide>();
    ravelto::bridge::SocketClient client;
    StemSource source;
    int pushed = 0;
    int dials = 0;

    ReplayRig() {
        gFakeNowMs = 1'000'000;
        client.setMonotonicClock(&fakeNowMs);
        installParser(client, side);
    }
    // Dials, says hello and passes the companion's answer on, as the
    // session and the ack handler do.
    bool dial() {
        if (!client.connect("127.0.0.1", sim.port()))
            return false;
        const auto hello = aucFrame(R"({"t":"hello","instanceUid":"uid-rig","role":"send"})");
        if (!client.sendControl(hello.data(), hello.size()))
            return false;
        ++dials;
        if (!waitFor([&] { return side->frames.acks.load() == dials; }))
            return false;
        client.setReplayEnabled(side->frames.stemSeq);
        return true;
    }
    // Pushes n frames and waits until the companion has them all.
    bool pushAndWait(int n) {
        for (int i = 0; i < n; ++i, ++pushed)
            if (!source.pushTo(client))
                return false;
        // The frames have arrived, and the sender has let go of each (so it
        // is in the replay history, stamped with the clock of its store).
        return waitFor([&] { return sim.stats()["stemFrames"] == pushed && client.stemRecordCount() == 0; });
    }
    bool drop() {
        sim.command("close all");
        return waitFor([&] { return !client.isConnected(); });
    }
};

}  // namespace

// A history whose last store is 300,001 ms old or older is of no use to a
// companion that has forgotten the stem: the redial replays nothing.
TEST_F(Loopback, RedialAfterMoreThanThreeHundredSecondsReplaysNoStaleHistory) {
    struct Case {
        std::int64_t idleMs;
        bool replays;
    };
    for (const Case c : {Case{300'000, true}, Case{300'001, false}, Case{900'000, false}}) {
        SCOPED_TRACE(c.idleMs);
        ReplayRig rig;
        ASSERT_TRUE(rig.dial());
        ASSERT_TRUE(rig.pushAndWait(20));
        ASSERT_TRUE(rig.drop());

        gFakeNowMs += c.idleMs;
        ASSERT_TRUE(rig.dial());
        ravelto::bridge::ReplayReport report;
        std::uint32_t sequence = 0;
        ASSERT_TRUE(waitFor([&] { return rig.client.readReplayReport(report, sequence) && sequence == 1; }));
        EXPECT_FALSE(report.failed);
        if (c.replays) {
            EXPECT_EQ(rig.client.lastReplayPlan(), 20);
            EXPECT_FALSE(report.tooOld);
            EXPECT_EQ(report.packets, 20);
        } else {
            EXPECT_EQ(rig.client.lastReplayPlan(), ravelto::bridge::SocketClient::kReplayTooOld);
            EXPECT_TRUE(report.tooOld);
            EXPECT_EQ(report.ageMs, c.idleMs);
            EXPECT_EQ(report.packets, 0);
        }
        // A fresh frame after the redial still arrives, and only a replay
        // brings duplicates.
        ASSERT_TRUE(rig.pushAndWait(1));
        const json stats = rig.sim.stats();
        EXPECT_EQ(stemStats(stats, rig.source.id)["duplicates"], c.replays ? 20 : 0) << stats.dump();
        EXPECT_TRUE(rig.client.disconnect());
    }
}

// Stem traffic that pauses for more than 300,000 ms starts a new history: the
// frames from before the pause are never replayed.
TEST_F(Loopback, HistoryStartsAfreshAfterThreeHundredSecondsWithoutStems) {
    struct Case {
        std::int64_t pauseMs;
        int replayed;
    };
    for (const Case c : {Case{300'000, 15}, Case{300'001, 5}}) {
        SCOPED_TRACE(c.pauseMs);
        ReplayRig rig;
        ASSERT_TRUE(rig.dial());
        ASSERT_TRUE(rig.pushAndWait(10));
        gFakeNowMs += c.pauseMs;
        ASSERT_TRUE(rig.pushAndWait(5));
        ASSERT_TRUE(rig.drop());

        ASSERT_TRUE(rig.dial());  // no time passes: the history is fresh
        EXPECT_EQ(rig.client.lastReplayPlan(), c.replayed);
        ravelto::bridge::ReplayReport report;
        std::uint32_t sequence = 0;
        ASSERT_TRUE(waitFor([&] { return rig.client.readReplayReport(report, sequence) && sequence == 1; }));
        EXPECT_FALSE(report.tooOld);
        EXPECT_EQ(report.packets, c.replayed);
        ASSERT_TRUE(report.sequenceKnown);
        // The oldest replayed frame is the first one after the pause, or the very first.
        const std::uint32_t first = StemSource().nextSequence;
        EXPECT_EQ(report.oldestSequence, std::int64_t((first + std::uint32_t(15 - c.replayed)) % wire::kSeqModulus));
        EXPECT_TRUE(rig.client.disconnect());
    }
}

// Teardown while the reactor is stuck inside the receive callback: the
// teardown returns after about 12 s with the let-go message, the callback
// gate stays shut, and the callback, still running after the client is gone,
// only touches what it owns. Under AddressSanitizer this proves that no
// freed memory is touched.
TEST_F(Loopback, TeardownLetsGoAStuckReactor) {
    const std::string path = ::testing::TempDir() + "letgo_script.txt";
    std::ofstream(path) << "wait-hello\nauc {\"t\":\"block\"}\nsleep 300\nauc {\"t\":\"later\"}\n"
                           "sleep 13000\nauc {\"t\":\"after-teardown\"}\n";
    CompanionProcess sim({"--script", path, "--no-echo"});

    struct Witness {  // outlives everything; the test reads it at the end
        std::atomic<bool> blocked{false};
        std::atomic<bool> release{false};
        std::atomic<bool> teardownReturned{false};
        std::atomic<int> callsAfterTeardown{0};
        std::atomic<bool> touchedAfterRelease{false};
    };
    struct CallbackState {  // what the callback touches, as the processor's receive state
        std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(1 << 16);
        std::uint64_t bytes = 0;
    };
    auto witness = std::make_shared<Witness>();
    auto state = std::make_shared<CallbackState>();
    std::weak_ptr<CallbackState> stateWatch = state;

    auto client = std::make_unique<ravelto::bridge::SocketClient>();
    client->setReceiveCallback([state, witness](const std::uint8_t* data, std::size_t length) {
        if (witness->teardownReturned)
            ++witness->callsAfterTeardown;
        std::memcpy(state->buffer.data(), data, length);
        state->bytes += length;
        if (!witness->blocked.exchange(true)) {
            // Stuck for up to 20 s, as a callback blocked on something else.
            const auto until = Clock::now() + std::chrono::seconds(20);
            while (!witness->release && Clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::fill(state->buffer.begin(), state->buffer.end(), 0xA5);
            witness->touchedAfterRelease = true;
        }
    });
    state.reset();  // from here on only the callable owns it
    std::weak_ptr<const SocketClient::Shared> sharedWatch = client->sharedState();

    ASSERT_TRUE(client->connect("127.0.0.1", sim.port()));
    sayHello(*client, "uid-stuck");
    ASSERT_TRUE(waitFor([&] { return witness->blocked.load(); }));

    const auto start = Clock::now();
    client->stopForTeardown(10'000);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    witness->teardownReturned = true;
    EXPECT_GE(seconds, 11.5);
    EXPECT_LT(seconds, 20.0);
    EXPECT_TRUE(logContains("BRIDGE-WRITER did not exit within 2 s of disconnect"));
    EXPECT_TRUE(logContains("BRIDGE-WRITER still running at teardown after 10000 ms"));
    EXPECT_TRUE(logContains("!! BRIDGE-WRITER STILL RUNNING after the teardown bound — LET GO"));
    EXPECT_TRUE(client->reactorServing());

    // The destructor does not wait again, and leaves the reactor its state.
    const auto destroyStart = Clock::now();
    client.reset();
    EXPECT_LT(Clock::now() - destroyStart, std::chrono::seconds(5));
    EXPECT_FALSE(sharedWatch.expired());
    EXPECT_FALSE(stateWatch.expired());

    // Let the callback finish: it writes into its own state, then the reactor
    // lets go of the connection and frees everything it held.
    witness->release = true;
    ASSERT_TRUE(waitFor([&] { return sharedWatch.expired() && stateWatch.expired(); }));
    EXPECT_TRUE(witness->touchedAfterRelease);
    EXPECT_EQ(witness->callsAfterTeardown.load(), 0);
}
