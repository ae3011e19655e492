// The reactor's event loop on Linux: epoll over the bridge sockets and an
// eventfd that the message thread rings when it has queued a command.

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "bridge/reactor/EventLoop.h"

namespace ravelto::bridge::reactor {
namespace {

// Sockets and the wake-up descriptor share one epoll set, told apart by their stored pointer: a
// token for a socket, null for the wake-up. Waiting turns the kernel's events into the caller's
// own array and reports a wake-up through a separate flag. Watching is level-triggered, so a
// condition left unhandled is reported again by the next wait.
constexpr int kMaxEventsPerWait = 128;

class EpollEventLoop final : public EventLoop {
public:
    // A failed step leaves the loop invalid instead of throwing, so callers check validity before
    // they use it.
    EpollEventLoop() {
        epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
        wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (epollFd_ >= 0 && wakeFd_ >= 0) {
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.ptr = nullptr;  // the wake-up has no token
            ok_ = ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &ev) == 0;
        }
    }
    // Closes just the two descriptors made here; watched sockets stay open.
    ~EpollEventLoop() override {
        if (wakeFd_ >= 0)
            ::close(wakeFd_);
        if (epollFd_ >= 0)
            ::close(epollFd_);
    }
    EpollEventLoop(const EpollEventLoop&) = delete;
    EpollEventLoop& operator=(const EpollEventLoop&) = delete;

    bool valid() const override { return ok_; }

    bool watch(int fd, void* token, bool wantWrite) override { return control(EPOLL_CTL_ADD, fd, token, wantWrite); }
    bool change(int fd, void* token, bool wantWrite) override { return control(EPOLL_CTL_MOD, fd, token, wantWrite); }
    void unwatch(int fd) override {
        epoll_event ignored{};
        (void)::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, &ignored);
    }

    std::size_t wait(LoopEvent* events, std::size_t capacity, int timeoutMs, bool& woken) override {
        woken = false;
        epoll_event raw[kMaxEventsPerWait];
        // The smaller limit wins: a caller with room for 64 gets at most 64, and other ready
        // sockets turn up in a later wait.
        const int room = int(capacity < std::size_t(kMaxEventsPerWait) ? capacity : kMaxEventsPerWait);
        const int n = ::epoll_wait(epollFd_, raw, room, timeoutMs);
        if (n <= 0)
            return 0;  // timeout, or EINTR: the caller simply goes round again
        std::size_t out = 0;
        for (int i = 0; i < n; ++i) {
            if (raw[i].data.ptr == nullptr) {
                std::uint64_t count = 0;
                // One read takes the whole count, however many wakes were rung, and the next fails
                // because the descriptor is non-blocking. Left unread, it would end every later
                // wait at once.
                while (::read(wakeFd_, &count, sizeof count) > 0) {
                }
                woken = true;
                continue;
            }
            // The output index skips the wake-up: socket, wake-up, socket fills entries 0 and 1
            // and returns 2.
            LoopEvent& e = events[out++];
            e.token = raw[i].data.ptr;
            e.readable = (raw[i].events & EPOLLIN) != 0;
            e.writable = (raw[i].events & EPOLLOUT) != 0;
            e.error = (raw[i].events & EPOLLERR) != 0;
            e.hangup = (raw[i].events & (EPOLLHUP | EPOLLRDHUP)) != 0;
        }
        return out;
    }

    void wake() override {
        const std::uint64_t one = 1;
        // A full counter (never in practice) still leaves the loop woken.
        (void)!::write(wakeFd_, &one, sizeof one);
    }

private:
    bool control(int op, int fd, void* token, bool wantWrite) {
        epoll_event ev{};
        // A change replaces the whole mask, so read interest is stated each time. Write interest
        // is added on request only, since a socket with buffer space would otherwise end every
        // wait immediately.
        ev.events = EPOLLIN | EPOLLRDHUP | (wantWrite ? std::uint32_t(EPOLLOUT) : 0u);
        ev.data.ptr = token;
        return ::epoll_ctl(epollFd_, op, fd, &ev) == 0;
    }

    int epollFd_ = -1;
    int wakeFd_ = -1;
    bool ok_ = false;
};

}  // namespace

std::unique_ptr<EventLoop> makeEventLoop() { return std::make_unique<EpollEventLoop>(); }

}  // namespace ravelto::bridge::reactor
