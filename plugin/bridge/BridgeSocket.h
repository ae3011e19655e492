#pragma once

// A TCP stream socket over POSIX calls, with just what the bridge needs:
// dial with a timeout, bounded waits, partial sends and non-blocking reads.
// Shutting the socket down from another thread wakes a writer blocked in a
// wait; closing it is left to whoever knows no writer uses it any more.

#include <atomic>
#include <cstddef>
#include <string>

#include "bridge/SendPiece.h"

namespace ravelto::bridge {

class BridgeSocket {
public:
    BridgeSocket() = default;
    ~BridgeSocket();
    BridgeSocket(const BridgeSocket&) = delete;
    BridgeSocket& operator=(const BridgeSocket&) = delete;

    // Dials `host` (a numeric IPv4 or IPv6 address) within `timeoutMs`.
    // On failure returns false with errno telling why; the socket is closed.
    bool connect(const std::string& host, int port, int timeoutMs);

    bool isOpen() const { return fd_.load(std::memory_order_acquire) >= 0; }
    int descriptor() const { return fd_.load(std::memory_order_acquire); }

    enum class Wait { Ready, Timeout, Error };
    Wait waitWritable(int timeoutMs) const;
    Wait waitReadable(int timeoutMs) const;

    // Sends what it can without raising SIGPIPE; -1 on error (errno set).
    long sendSome(const void* data, std::size_t length) const;
    // Sends what it can of the pieces, in order, in one gathered write,
    // without waiting and without raising SIGPIPE. Returns the bytes taken
    // (0 when the socket is full), or -1 on error (errno set).
    long sendGather(const SendPiece* pieces, std::size_t count) const;
    // Non-blocking read; 0 when the peer closed, -1 on error or nothing to
    // read (errno EAGAIN).
    long receiveSome(void* data, std::size_t length) const;

    // Both directions; wakes a thread blocked in a wait on this socket.
    void shutdownBoth() const;
    void close();

private:
    std::atomic<int> fd_{-1};
};

}  // namespace ravelto::bridge
