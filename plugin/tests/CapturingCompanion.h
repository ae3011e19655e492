#pragma once

// A companion stand-in for in-process processor tests: listens on an
// ephemeral loopback port, accepts connections one after another and keeps
// every byte each one sent, so a test can read back the frames a real
// processor put on the wire. It can also answer on the current connection,
// close it, or accept without ever reading (a stalled companion).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/FrameReceiver.h"
#include "bridge/WireFormat.h"
#include "tests/LoopbackListener.h"

class CapturingCompanion {
public:
    struct Stem {
        std::string id;
        std::uint32_t frames = 0;
        std::uint32_t channels = 0;
        std::int64_t hostPosition = -1;
        std::uint32_t sequenceWord = 0;
        std::vector<float> samples;
    };
    struct Connection {
        std::vector<Stem> stems;
        std::vector<std::string> controls;  // the JSON text of each AUC frame
    };

    // `reads` false: accept and never read, with a small receive buffer.
    explicit CapturingCompanion(bool reads = true) : reading(reads) {
        listener = listenOnLoopback(port, reading ? 0 : 4096);
        worker = std::thread([this] { run(); });
    }
    ~CapturingCompanion() {
        stopping = true;
        if (worker.joinable())
            worker.join();
        ::close(listener);
    }
    CapturingCompanion(const CapturingCompanion&) = delete;
    CapturingCompanion& operator=(const CapturingCompanion&) = delete;

    int port = 0;

    int connectionCount() {
        std::lock_guard lock(mutex);
        return int(received.size());
    }
    // Everything connection `index` sent so far, as frames.
    Connection frames(int index) {
        std::vector<std::uint8_t> bytes;
        {
            std::lock_guard lock(mutex);
            if (index < 0 || index >= int(received.size()))
                return {};
            bytes = received[std::size_t(index)];
        }
        Collector collector;
        ravelto::wire::FrameReceiver receiver(ravelto::wire::StreamDirection::FromPlugin);
        receiver.feed(bytes.data(), bytes.size(), collector);
        return collector.out;
    }
    // Sends bytes on the current connection.
    void send(const std::vector<std::uint8_t>& bytes) {
        std::lock_guard lock(mutex);
        if (current >= 0)
            (void)::send(current, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    // Closes the current connection (the plug-in sees the peer go away).
    void closeCurrent() {
        std::lock_guard lock(mutex);
        if (current >= 0)
            ::shutdown(current, SHUT_RDWR);
    }

    template <class Done>
    static bool waitFor(Done done, int timeoutMs = 30'000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= until)
                return done();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

private:
    struct Collector : ravelto::wire::FrameHandler {
        Connection out;
        void onControl(std::string_view json) override { out.controls.emplace_back(json); }
        void onStem(const ravelto::wire::StemView& v) override {
            Stem s{std::string(v.stemId), v.frames, v.channels, v.hostPosition, v.sequenceWord, {}};
            s.samples.resize(std::size_t(v.frames) * v.channels);
            for (std::size_t i = 0; i < s.samples.size(); ++i) {
                const std::uint32_t bits = ravelto::wire::loadU32(v.sampleBytes + 4 * i);
                std::memcpy(&s.samples[i], &bits, 4);
            }
            out.stems.push_back(std::move(s));
        }
    };

    void run() {
        std::vector<std::uint8_t> chunk(65536);
        int fd = -1;
        while (!stopping) {
            pollfd watch[2] = {{listener, POLLIN, 0}, {fd, POLLIN, 0}};
            const int watched = fd >= 0 && reading ? 2 : 1;
            if (::poll(watch, nfds_t(watched), 20) <= 0)
                continue;
            if (watch[0].revents & POLLIN) {
                const int next = ::accept(listener, nullptr, nullptr);
                if (next < 0)
                    continue;
                std::lock_guard lock(mutex);
                if (fd >= 0)
                    ::close(fd);
                fd = next;
                current = next;
                received.emplace_back();
                continue;
            }
            if (watched == 2 && (watch[1].revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t n = ::read(fd, chunk.data(), chunk.size());
                std::lock_guard lock(mutex);
                if (n <= 0) {
                    ::close(fd);
                    fd = -1;
                    current = -1;
                } else {
                    received.back().insert(received.back().end(), chunk.begin(), chunk.begin() + n);
                }
            }
        }
        std::lock_guard lock(mutex);
        if (fd >= 0)
            ::close(fd);
        current = -1;
    }

    const bool reading;
    int listener = -1;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    int current = -1;
    std::vector<std::vector<std::uint8_t>> received;
    std::thread worker;
};
