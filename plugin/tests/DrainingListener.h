#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "tests/LoopbackListener.h"

// A companion stand-in for in-process tests and benchmarks: listens on an
// ephemeral loopback port, accepts one connection and reads everything.
class DrainingListener {
public:
    DrainingListener() {
        listener = listenOnLoopback(port);
        reader = std::thread([this] {
            const int fd = ::accept(listener, nullptr, nullptr);
            char buffer[65536];
            while (fd >= 0 && ::read(fd, buffer, sizeof buffer) > 0)
                received += 1;
            if (fd >= 0)
                ::close(fd);
        });
    }
    ~DrainingListener() {
        ::shutdown(listener, SHUT_RDWR);
        ::close(listener);
        if (reader.joinable())
            reader.join();
    }
    DrainingListener(const DrainingListener&) = delete;
    DrainingListener& operator=(const DrainingListener&) = delete;

    int port = 0;
    std::atomic<long> received{0};

private:
    int listener = -1;
    std::thread reader;
};
