/*
 * Wraps one TCP descriptor held in an atomic, so that one thread can shut the socket down or close
 * it while another waits or sends. Dialling builds and configures the socket in a local variable
 * and publishes it as the last step, so a failed dial leaves the object closed. Waiting is kept
 * apart from moving data: the waits go through poll, while sends and reads return at once with
 * whatever the kernel took or had.
 */
#include "bridge/BridgeSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace ravelto::bridge {
namespace {

#if defined(MSG_NOSIGNAL)
constexpr int kSendFlags = MSG_NOSIGNAL;  // Linux: no SO_NOSIGPIPE, say it per send
#else
constexpr int kSendFlags = 0;
#endif

BridgeSocket::Wait waitFor(int fd, short events, int timeoutMs) {
    if (fd < 0)
        return BridgeSocket::Wait::Error;
    pollfd p{fd, events, 0};
    int r;
    do {
        r = ::poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        return BridgeSocket::Wait::Error;
    if (r == 0)
        return BridgeSocket::Wait::Timeout;
    // A hang-up still counts as ready for reading: the read then returns 0.
    if ((p.revents & (POLLERR | POLLNVAL)) != 0)
        return BridgeSocket::Wait::Error;
    if ((p.revents & events) != 0 || (p.revents & POLLHUP) != 0) {
        // Someone waiting to write gains nothing from a hang-up: POLLHUP without POLLOUT is an
        // error here, though the same bits count as ready for a reader.
        if (events == POLLOUT && (p.revents & POLLOUT) == 0)
            return BridgeSocket::Wait::Error;
        return BridgeSocket::Wait::Ready;
    }
    return BridgeSocket::Wait::Timeout;
}

}  // namespace

BridgeSocket::~BridgeSocket() { close(); }

bool BridgeSocket::connect(const std::string& host, int port, int timeoutMs) {
    close();
    sockaddr_storage address{};
    socklen_t addressLength = 0;
    int family = AF_INET;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    // inet_pton returns 1 only for a numeric address, so no name lookup can stall the dial beyond
    // its timeout; a host name ends in EINVAL.
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
        addressLength = sizeof(sockaddr_in);
    } else if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        family = AF_INET6;
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
        addressLength = sizeof(sockaddr_in6);
    } else {
        errno = EINVAL;
        return false;
    }
    if (port <= 0 || port > 65535) {
        errno = EINVAL;
        return false;
    }

    const int s = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    // Takes the error by value because ::close may overwrite errno before the caller reads it.
    auto fail = [s](int error) {
        ::close(s);
        errno = error;
        return false;
    };
    const int flags = ::fcntl(s, F_GETFL, 0);
    if (flags < 0 || ::fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0)
        return fail(errno);
    // A non-blocking connect normally reports EINPROGRESS; the socket turns writable once the
    // handshake has ended, well or badly, and SO_ERROR then holds the outcome.
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), addressLength) < 0) {
        if (errno != EINPROGRESS)
            return fail(errno);
        const Wait w = waitFor(s, POLLOUT, timeoutMs);
        if (w == Wait::Timeout)
            return fail(ETIMEDOUT);
        int error = 0;
        socklen_t errorLength = sizeof error;
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &errorLength) < 0)
            return fail(errno);
        if (error != 0)
            return fail(error);
        // Checked after SO_ERROR so that the kernel's own reason wins; ECONNREFUSED only stands in
        // when the wait failed and no reason was pending.
        if (w == Wait::Error)
            return fail(ECONNREFUSED);
    }
    // Back to blocking: waits are done with poll, reads switch per call.
    if (::fcntl(s, F_SETFL, flags) < 0)
        return fail(errno);
#if defined(SO_NOSIGPIPE)
    const int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
    // With Nagle's algorithm off, small writes leave at once instead of waiting for earlier data
    // to be acknowledged.
    const int noDelay = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    // Published last: a thread that loads this descriptor gets a connected socket with its options
    // already applied.
    fd_.store(s, std::memory_order_release);
    return true;
}

BridgeSocket::Wait BridgeSocket::waitWritable(int timeoutMs) const { return waitFor(descriptor(), POLLOUT, timeoutMs); }

BridgeSocket::Wait BridgeSocket::waitReadable(int timeoutMs) const { return waitFor(descriptor(), POLLIN, timeoutMs); }

// A full socket gives -1 with EAGAIN here, whereas sendGather turns the same case into 0.
long BridgeSocket::sendSome(const void* data, std::size_t length) const {
    const int s = descriptor();
    if (s < 0) {
        errno = EBADF;
        return -1;
    }
    ssize_t n;
    do {
        n = ::send(s, data, length, kSendFlags | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

// The count may end inside a piece: for pieces of 100 and 50 bytes, 120 means 20 bytes of the
// second went out. Pieces past the first 1024 are not offered in this call, so the caller must
// resume from the returned count.
long BridgeSocket::sendGather(const SendPiece* pieces, std::size_t count) const {
    const int s = descriptor();
    if (s < 0) {
        errno = EBADF;
        return -1;
    }
    constexpr std::size_t kMaxPieces = 1024;  // IOV_MAX on the systems we build for
    iovec vectors[kMaxPieces];
    const std::size_t n = count < kMaxPieces ? count : kMaxPieces;
    for (std::size_t i = 0; i < n; ++i) {
        vectors[i].iov_base = const_cast<std::uint8_t*>(pieces[i].data);
        vectors[i].iov_len = pieces[i].length;
    }
    msghdr message{};
    message.msg_iov = vectors;
    message.msg_iovlen = n;
    ssize_t sent;
    do {
        sent = ::sendmsg(s, &message, kSendFlags | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return 0;
    return static_cast<long>(sent);
}

long BridgeSocket::receiveSome(void* data, std::size_t length) const {
    const int s = descriptor();
    if (s < 0) {
        errno = EBADF;
        return -1;
    }
    ssize_t n;
    do {
        n = ::recv(s, data, length, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

// Leaves fd_ set, so the descriptor's number cannot be reused while another thread still polls it.
void BridgeSocket::shutdownBoth() const {
    const int s = descriptor();
    if (s >= 0)
        ::shutdown(s, SHUT_RDWR);
}

// The exchange hands the descriptor to one caller only; a repeated close finds -1 and does
// nothing, rather than closing a number the system has since reused.
void BridgeSocket::close() {
    const int s = fd_.exchange(-1, std::memory_order_acq_rel);
    if (s >= 0)
        ::close(s);
}

}  // namespace ravelto::bridge
