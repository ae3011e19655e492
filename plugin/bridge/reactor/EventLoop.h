#pragma once

// The bridge reactor's view of the operating system's readiness service: a
// set of watched sockets, a bounded wait for the next events and a wake-up
// that any thread may ring. Linux uses epoll and an eventfd; a macOS build
// would put kqueue and a user event behind the same calls.

#include <cstddef>
#include <memory>

namespace ravelto::bridge::reactor {

struct LoopEvent {
    void* token = nullptr;  // what watch() was given for the descriptor
    bool readable = false;
    bool writable = false;
    bool error = false;   // the descriptor reports an error condition
    bool hangup = false;  // the peer closed (reading returns what is left, then 0)
};

class EventLoop {
public:
    virtual ~EventLoop() = default;

    // False when the service could not be set up (nothing else will work).
    virtual bool valid() const = 0;

    // Watches `fd` for reading, and for writing while `wantWrite` is set.
    virtual bool watch(int fd, void* token, bool wantWrite) = 0;
    virtual bool change(int fd, void* token, bool wantWrite) = 0;
    // Stops watching before the descriptor is closed by its owner.
    virtual void unwatch(int fd) = 0;

    // Waits up to `timeoutMs` (0: just look) for events and fills at most
    // `capacity` of them. Returns how many; `woken` tells whether wake() was
    // rung since the last wait (the ring is cleared by this call).
    virtual std::size_t wait(LoopEvent* events, std::size_t capacity, int timeoutMs, bool& woken) = 0;

    // Any thread, never blocks: makes the current or next wait return.
    virtual void wake() = 0;
};

// The platform's backend (epoll on Linux).
std::unique_ptr<EventLoop> makeEventLoop();

}  // namespace ravelto::bridge::reactor
