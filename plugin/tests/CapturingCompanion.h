#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FrameReceiver.h"

// A companion stand-in for in-process tests: listens on an ephemeral loopback
// port, accepts one connection after another, and keeps the text of every
// control message it reads. closeCurrent() hangs up on the plug-in.
class CapturingCompanion {
public:
    CapturingCompanion() {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        ::listen(listener, 4);
        reader = std::thread([this] { run(); });
    }
    ~CapturingCompanion() {
        stopping = true;
        ::shutdown(listener, SHUT_RDWR);
        closeCurrent();
        if (reader.joinable()) reader.join();
        ::close(listener);
    }
    CapturingCompanion(const CapturingCompanion&) = delete;
    CapturingCompanion& operator=(const CapturingCompanion&) = delete;

    void closeCurrent() {
        std::lock_guard lock(mutex);
        if (current >= 0) ::shutdown(current, SHUT_RDWR);
    }
    std::vector<std::string> messages() const {
        std::lock_guard lock(mutex);
        return received;
    }
    // Waits until a message containing `needle` has arrived.
    bool waitFor(const std::string& needle, int timeoutMs = 3000) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < until) {
            for (const auto& m : messages())
                if (m.find(needle) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    int port = 0;

private:
    struct Collect : ravelto::wire::FrameHandler {
        explicit Collect(CapturingCompanion& c) : owner(c) {}
        void onControl(std::string_view json) override {
            std::lock_guard lock(owner.mutex);
            owner.received.emplace_back(json);
        }
        CapturingCompanion& owner;
    };

    void run() {
        while (!stopping) {
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0) return;
            {
                std::lock_guard lock(mutex);
                current = fd;
            }
            ravelto::wire::FrameReceiver frames(ravelto::wire::StreamDirection::FromPlugin);
            Collect collect(*this);
            std::uint8_t buffer[65536];
            long n;
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0) frames.feed(buffer, std::size_t(n), collect);
            {
                std::lock_guard lock(mutex);
                current = -1;
            }
            ::close(fd);
        }
    }

    int listener = -1;
    int current = -1;
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;
    std::vector<std::string> received;
    std::thread reader;
};
