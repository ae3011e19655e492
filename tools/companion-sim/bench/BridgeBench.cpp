// Bridge figures, each against a baseline measured in the same run:
//   push        pushStem of a 512-frame stereo frame vs memcpy of its bytes
//   throughput  reactor thread to companion-sim vs a bare socket, MB/s
//   latency     push-to-receive p50/p99 of a steady 48 kHz, 128-frame stream
//               vs a bare socket send on the same schedule
//   streams     64 simultaneous 48 kHz stereo streams: every frame arrives
// usage: bridge_bench [push|throughput|latency|streams|all] [--seconds N]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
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
using Clock = std::chrono::steady_clock;
namespace wire = ravelto::wire;

namespace {

// Steady-clock time, so a difference between two readings is not upset by a change of the system
// time. The latency run subtracts a reading made on one thread from one made on another, which
// works because both are in this process.
std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void quietLog(const char*) {}

// Builds one complete 48 kHz stereo stem frame with constant samples. 512 frames make 1024 floats,
// 4096 bytes of audio plus the header. The position is free for the caller to use: the latency run
// puts the push time there.
std::vector<std::uint8_t> makeFrame(const std::string& id, std::uint32_t frames, std::uint32_t sequence,
                                    std::int64_t position) {
    std::vector<float> samples(2 * frames, 0.125f);
    std::vector<std::uint8_t> f;
    wire::appendAusFrame(f, {id, 48000, frames, 2, position, wire::makeSequenceWord(sequence, true, false)},
                         samples.data());
    return f;
}

// Sorts its own copy, so the caller's order is kept. For an even count it takes the upper of the
// two middle values: 3000 batches give index 1500. The list must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Takes the value at p times the count, rounded down: 3750 samples at 0.99 give index 3712. The
// min() keeps p = 1 inside the list, which must not be empty.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

int connectRaw(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    // Without TCP_NODELAY the kernel may hold a small frame back until earlier data is
    // acknowledged, and that wait would be counted in the baseline latency.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// send() may accept only part of a frame, so the loop goes on from the first unsent byte.
// MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end the
// benchmark.
bool sendAll(int fd, const std::uint8_t* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        length -= std::size_t(n);
    }
    return true;
}

// Waits until companion-sim holds `frames` stem frames in total.
bool waitForFrames(ravelto::companion_sim::CompanionProcess& sim, std::uint64_t frames, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        // A null reply means no statistics line came in time. It counts as "not there yet", and
        // the loop asks again until the deadline.
        const auto stats = sim.stats();
        if (!stats.is_null() && stats["stemFrames"].get<std::uint64_t>() >= frames)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// --- push ----------------------------------------------------------------
void benchPush() {
    const auto frame = makeFrame("bench-stem-0001", 512, 1, 0);
    constexpr int kBatch = 100;
    constexpr int kBatches = 3000;
    std::vector<double> pushNs, copyNs;
    auto client = std::make_unique<ravelto::bridge::SocketClient>();
    int inClient = 0;
    // How many pushes one client takes before it is replaced: the frames that fit its lane,
    // counting 16 bytes extra for each, less one batch as headroom. Were this 250, the third batch
    // would get a new client, since 200 + 100 is over 250.
    const std::size_t perClient = std::size_t(client->stemLaneCapacity() / (frame.size() + 16)) - kBatch;
    // The baseline copies into a buffer as large as the lane, so it walks through as much memory
    // as the pushes do. Copying to one fixed spot would stay in the cache and make memcpy look
    // faster.
    std::vector<std::uint8_t> ring(client->stemLaneCapacity());
    std::size_t ringAt = 0;
    std::uint64_t refused = 0;
    for (int b = 0; b < kBatches; ++b) {
        if (std::size_t(inClient + kBatch) > perClient) {  // a fresh, empty lane (untimed)
            client = std::make_unique<SocketClient>();
            inClient = 0;
        }
        // The clock is read once per 100 pushes and the time divided by 100, which spreads the
        // cost of reading it. The median over the batches then keeps a few interrupted ones from
        // shifting the result.
        auto t0 = nowNs();
        for (int i = 0; i < kBatch; ++i)
            refused += !client->pushStem(frame.data(), frame.size());
        auto t1 = nowNs();
        inClient += kBatch;
        pushNs.push_back(double(t1 - t0) / kBatch);

        t0 = nowNs();
        for (int i = 0; i < kBatch; ++i) {
            // Wraps before the copy, so a frame is never split and never runs past the end of the
            // buffer.
            if (ringAt + frame.size() > ring.size())
                ringAt = 0;
            std::memcpy(ring.data() + ringAt, frame.data(), frame.size());
            ringAt += frame.size() + 16;
        }
        t1 = nowNs();
        copyNs.push_back(double(t1 - t0) / kBatch);
    }
    const double push = median(pushNs), copy = median(copyNs);
    std::printf("push: frame %zu bytes; pushStem median %.1f ns, memcpy median %.1f ns, ratio %.2f (refused %llu)\n",
                frame.size(), push, copy, push / copy, static_cast<unsigned long long>(refused));
}

// --- throughput ----------------------------------------------------------
void benchThroughput() {
    constexpr int kFrames = 16'000;  // 512-frame stereo: about 66 MB
    // Built before either clock starts, so making the frames is not timed and both runs send the
    // same bytes.
    std::vector<std::vector<std::uint8_t>> frames;
    for (int i = 0; i < kFrames; ++i)
        frames.push_back(makeFrame("throughput", 512, std::uint32_t(i), i * 512LL));
    std::uint64_t bytes = 0;
    for (const auto& f : frames)
        bytes += f.size();

    double writerSeconds = 0, bareSeconds = 0;
    {
        ravelto::companion_sim::CompanionProcess sim({"--no-echo"});
        ravelto::bridge::SocketClient client;
        if (!client.connect("127.0.0.1", sim.port()))
            return;
        const auto start = Clock::now();
        // A refused push is tried again after 200 microseconds, so each frame gets in and the loop
        // runs at the pace at which the lane empties.
        for (const auto& f : frames)
            while (!client.pushStem(f.data(), f.size()))
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        // The clock stops when companion-sim has counted the frames, not when the last one is
        // queued, so data still waiting in the lane or the socket is included. The bare run ends
        // the same way.
        if (!waitForFrames(sim, kFrames, 120'000))
            std::printf("throughput: writer run incomplete\n");
        writerSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    {
        // A new process starts its frame count again. The first one already holds 16,000 frames
        // and would satisfy the wait at once.
        ravelto::companion_sim::CompanionProcess sim({"--no-echo"});
        const int fd = connectRaw(sim.port());
        const auto start = Clock::now();
        for (const auto& f : frames)
            sendAll(fd, f.data(), f.size());
        if (!waitForFrames(sim, kFrames, 120'000))
            std::printf("throughput: bare run incomplete\n");
        bareSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        ::close(fd);
    }
    // Megabytes here are 10^6 bytes and include the frame headers. A ratio below 1 means the
    // writer is slower than the bare socket.
    const double writerMBs = double(bytes) / 1e6 / writerSeconds, bareMBs = double(bytes) / 1e6 / bareSeconds;
    std::printf("throughput: %.1f MB to companion-sim; writer %.1f MB/s, bare socket %.1f MB/s, ratio %.2f\n",
                double(bytes) / 1e6, writerMBs, bareMBs, writerMBs / bareMBs);
}

// --- latency -------------------------------------------------------------
// A receiver in this process: frames carry their push time (steady ns) as
// the host position.
class LatencyReceiver : public wire::FrameHandler {
public:
    // The port is left at zero, so the system picks a free one and getsockname() reads it back.
    // The thread starts last, because it uses listenFd_ straight away.
    LatencyReceiver() {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listenFd_, 4);
        socklen_t len = sizeof a;
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~LatencyReceiver() override {
        stop_ = true;
        thread_.join();
        ::close(listenFd_);
    }
    // Runs on the receiver thread, from inside feed(). The position holds the sender's nowNs(), so
    // the difference is the frame's age in nanoseconds, and dividing by 1000 gives microseconds.
    void onStem(const wire::StemView& v) override { latenciesUs.push_back(double(nowNs() - v.hostPosition) / 1000.0); }

    int port = 0;
    std::vector<double> latenciesUs;
    // The sending thread watches this count while the stream runs, because latenciesUs grows on
    // the receiver thread without a lock.
    std::atomic<std::size_t> received{0};

private:
    void run() {
        const int fd = ::accept(listenFd_, nullptr, nullptr);
        wire::FrameReceiver receiver(wire::StreamDirection::FromPlugin);
        std::uint8_t buffer[65536];
        while (!stop_) {
            // The 20 ms limit lets the loop look at stop_ even when no data comes. A plain recv()
            // could block and keep the destructor waiting in join().
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            receiver.feed(buffer, std::size_t(n), *this);
            received = latenciesUs.size();
        }
        ::close(fd);
    }
    int listenFd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

template <class Send>
std::vector<double> steadyStream(int seconds, Send send, LatencyReceiver& receiver) {
    // 10 seconds give 10 * 48000 / 128 = 3750 blocks, one every 2,666,666 ns.
    const int count = seconds * 48000 / 128;
    const auto period = std::chrono::nanoseconds(1'000'000'000LL * 128 / 48000);
    auto next = Clock::now();
    for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_until(next);
        // The time is taken before the frame is built, so building it counts towards the latency
        // in both runs alike.
        auto frame = makeFrame("latency", 128, std::uint32_t(i), nowNs());
        send(frame);
        // Steps from the planned time, not from now, so one late wake-up does not delay the rest
        // of the stream: overdue blocks go out without sleeping until the schedule is met again.
        next += period;
    }
    // Gives the last frames up to 10 seconds to arrive. If some never do, the result has fewer
    // samples than blocks sent.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (receiver.received < std::size_t(count) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return receiver.latenciesUs;
}

void benchLatency(int seconds) {
    std::vector<double> writer, bare;
    {
        LatencyReceiver receiver;
        ravelto::bridge::SocketClient client;
        if (!client.connect("127.0.0.1", receiver.port))
            return;
        writer = steadyStream(
            seconds, [&](const std::vector<std::uint8_t>& f) { client.pushStem(f.data(), f.size()); }, receiver);
        client.disconnect();
    }
    {
        LatencyReceiver receiver;
        const int fd = connectRaw(receiver.port);
        bare = steadyStream(
            seconds, [&](const std::vector<std::uint8_t>& f) { sendAll(fd, f.data(), f.size()); }, receiver);
        ::close(fd);
    }
    // percentile() indexes into the list and needs at least one sample.
    if (writer.empty() || bare.empty())
        return;
    std::printf(
        "latency: %d s of 48 kHz 128-frame blocks (%zu frames); writer p50 %.0f us p99 %.0f us; "
        "bare socket p50 %.0f us p99 %.0f us; ratio p50 %.1f p99 %.1f\n",
        seconds, writer.size(), percentile(writer, 0.5), percentile(writer, 0.99), percentile(bare, 0.5),
        percentile(bare, 0.99), percentile(writer, 0.5) / percentile(bare, 0.5),
        percentile(writer, 0.99) / percentile(bare, 0.99));
}

// --- streams -------------------------------------------------------------
void benchStreams(int seconds) {
    constexpr int kStreams = 64;
    ravelto::companion_sim::CompanionProcess sim({"--no-echo", "--caps", "stemSeq"});
    std::vector<std::unique_ptr<ravelto::bridge::SocketClient>> clients;
    for (int i = 0; i < kStreams; ++i) {
        clients.push_back(std::make_unique<SocketClient>());
        if (!clients.back()->connect("127.0.0.1", sim.port())) {
            std::printf("streams: dial %d failed\n", i);
            return;
        }
    }
    // One "audio thread" pushes a 128-frame block to every stream on the
    // 48 kHz schedule, as a host does for 64 tracks.
    const int blocks = seconds * 48000 / 128;
    const auto period = std::chrono::nanoseconds(1'000'000'000LL * 128 / 48000);
    std::vector<std::vector<std::uint8_t>> frames(kStreams);
    std::uint64_t refused = 0;
    double worstLateMs = 0;
    const auto start = Clock::now();
    auto next = start;
    for (int b = 0; b < blocks; ++b) {
        std::this_thread::sleep_until(next);
        // How far behind schedule this block starts. It covers late wake-ups and also earlier
        // blocks whose 64 pushes took longer than one period.
        worstLateMs = std::max(worstLateMs, std::chrono::duration<double, std::milli>(Clock::now() - next).count());
        for (int s = 0; s < kStreams; ++s) {
            // Each stream has its own id, "stream-00" to "stream-63", so the statistics can be
            // summed stem by stem below.
            char id[16];
            std::snprintf(id, sizeof id, "stream-%02d", s);
            frames[std::size_t(s)] = makeFrame(id, 128, std::uint32_t(b), b * 128LL);
            // The sequence rises by one per block and the position by 128, so block 3 of each
            // stream starts at 384. A refused push is counted and not repeated, since waiting here
            // would delay the other streams.
            refused += !clients[std::size_t(s)]->pushStem(frames[std::size_t(s)].data(), frames[std::size_t(s)].size());
        }
        next += period;
    }
    // At 10 seconds this is 3750 * 64 = 240,000 frames.
    const bool complete = waitForFrames(sim, std::uint64_t(blocks) * kStreams, 60'000);
    const auto stats = sim.stats();
    std::uint64_t gaps = 0, frameCount = 0, drops = 0;
    for (const auto& s : stats["stems"]) {
        gaps += s["gaps"].get<std::uint64_t>();
        frameCount += s["frames"].get<std::uint64_t>();
    }
    // A client that is no longer connected adds one, so a broken connection fails the verdict even
    // if its own drop counters are zero.
    for (const auto& c : clients)
        drops += c->dropStem() + c->dropFull() + c->dropOverlap() + (c->isConnected() ? 0 : 1);
    std::printf(
        "streams: %d x 48 kHz stereo for %d s: %llu of %llu frames arrived, gaps %llu, refused %llu, "
        "client drops %llu, worst push lateness %.1f ms -> %s\n",
        kStreams, seconds, static_cast<unsigned long long>(frameCount),
        static_cast<unsigned long long>(std::uint64_t(blocks) * kStreams), static_cast<unsigned long long>(gaps),
        static_cast<unsigned long long>(refused), static_cast<unsigned long long>(drops), worstLateMs,
        complete && gaps == 0 && refused == 0 && drops == 0 ? "ZERO DROPPED FRAMES" : "FRAMES LOST");
}

}  // namespace

int main(int argc, char** argv) {
    // Set before the first client is created, so log output does not mix with the figures or cost
    // time in the measured loops.
    ravelto::bridge::setBridgeLogSink(quietLog);
    std::string mode = argc > 1 ? argv[1] : "all";
    int seconds = 10;
    // The bound i + 1 < argc guarantees a value after the option. atoi() gives 0 for text that is
    // not a number, and max() lifts that to 1 second.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--seconds")
            seconds = std::max(1, std::atoi(argv[i + 1]));
    if (mode == "push" || mode == "all")
        benchPush();
    if (mode == "throughput" || mode == "all")
        benchThroughput();
    if (mode == "latency" || mode == "all")
        benchLatency(seconds);
    if (mode == "streams" || mode == "all")
        benchStreams(seconds);
    return 0;
}
