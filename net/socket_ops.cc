#include "net/socket_ops.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace {

sockaddr_in IPv4Address(in_addr address, int port) {
    sockaddr_in result;
    std::memset(&result, 0, sizeof result);
    result.sin_family = AF_INET;
    // The cast keeps the low 16 bits, so port is expected to lie in 0 to 65535.
    result.sin_port = htons(static_cast<std::uint16_t>(port));
    result.sin_addr = address;
    return result;
}

// A connection still being made (after EINPROGRESS or an interrupted
// connect) reports its outcome through SO_ERROR once the socket becomes
// writable. timeoutMs -1 waits without limit; otherwise ETIMEDOUT after it.
int AwaitConnect(int fd, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd watch = {fd, POLLOUT, 0};
    for (;;) {
        int wait = -1;
        if (timeoutMs >= 0) {
            // Recomputed on each round, so that signals cannot stretch the total wait. Rounding up
            // matters: with 0.4 ms left, rounding down would poll for 0 ms and report ETIMEDOUT
            // early. A passed deadline is raised to 0, because poll takes a negative time as no
            // limit.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            wait = int(std::max<std::int64_t>(0, left.count()));
        }
        int ready = poll(&watch, 1, wait);
        if (ready > 0) break;
        if (ready == 0) return ETIMEDOUT;
        if (errno != EINTR) return errno;
    }
    // poll reports errors and hang-ups as ready too, so readiness alone does not mean connected;
    // an SO_ERROR of 0 does.
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

int LookupError(int status) {
    switch (status) {
        case EAI_SYSTEM:
            // errno is still the one getaddrinfo left, as nothing runs in between. A zero is
            // replaced because callers would read it as success.
            return errno != 0 ? errno : EHOSTUNREACH;
        case EAI_MEMORY:
            return ENOMEM;
        case EAI_AGAIN:
            return EAGAIN;
        default:
            return EHOSTUNREACH;
    }
}

// Responses of one connection may leave from several workers while requests
// are still in flight; with Nagle's algorithm a small response then waits for
// the peer's delayed acknowledgement (about 40 ms). Its failure is harmless.
void DisableNagle(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

int TqSockOpenStream(int* fd) {
    *fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return *fd < 0 ? errno : 0;
}

int TqSockServicePort(const char* service, const char* protocol) {
    // The reentrant form: getservbyname's static result would race between
    // threads that connect or listen at the same time.
    servent entry;
    servent* found = nullptr;
    char scratch[1024];
    // The strings of entry point into scratch, so only the port number may leave this function. A
    // record too large for scratch ends as 0, just like an unknown service.
    if (getservbyname_r(service, protocol, &entry, scratch, sizeof scratch, &found) != 0 ||
        found == nullptr) {
        return 0;
    }
    return ntohs(static_cast<std::uint16_t>(found->s_port));
}

int TqSockChoosePort(const char* service, int port) {
    int known = service != nullptr ? TqSockServicePort(service, nullptr) : 0;
    // The mask brings any int into range: 70000 gives 4464 and -1 gives 65535.
    return known != 0 ? known : port & 0xFFFF;
}

int TqSockResolveIPv4(const char* host, in_addr* address) {
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    // Asking for AF_INET alone is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // Cleared so that LookupError cannot take an older errno for the reason behind EAI_SYSTEM.
    errno = 0;
    int status = getaddrinfo(host, nullptr, &hints, &found);
    if (status != 0) return LookupError(status);
    *address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return 0;
}

int TqSockConnect(int fd, in_addr address, int port) {
    DisableNagle(fd);
    sockaddr_in peer = IPv4Address(address, port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) return 0;
    return errno == EINTR ? AwaitConnect(fd, -1) : errno;
}

int TqSockConnectWithin(int fd, in_addr address, int port, int timeoutMs) {
    int flags = fcntl(fd, F_GETFL);
    // In non-blocking mode connect returns EINPROGRESS instead of waiting, which leaves the time
    // limit to poll. The old flags are kept to be put back at the end.
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
    DisableNagle(fd);
    sockaddr_in peer = IPv4Address(address, port);
    int error = 0;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        error = errno == EINPROGRESS || errno == EINTR ? AwaitConnect(fd, timeoutMs) : errno;
    }
    // Reached after success and failure alike. The outcome is already in error, so an errno
    // changed by this call does not matter.
    fcntl(fd, F_SETFL, flags);
    return error;
}

int TqSockParseIPv4(const char* text, in_addr* address) {
    return text != nullptr && inet_pton(AF_INET, text, address) == 1 ? 0 : EINVAL;
}

int TqSockBindAndListen(int fd, in_addr address, int port, int backlog) {
    int on = 1;
    // Has to come before bind to take effect; it lets a restarted server bind while old
    // connections on the port are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local = IPv4Address(address, port);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return errno;
    if (listen(fd, backlog) != 0) return errno;
    return 0;
}

int TqSockAccept(int fd, int* accepted) {
    do {
        *accepted = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    } while (*accepted < 0 && errno == EINTR);
    if (*accepted < 0) return errno;
    DisableNagle(*accepted);
    return 0;
}

// length must not be negative: the cast to size_t would turn it into a huge count.
int TqSockSend(int fd, const char* buffer, int length, int flags) {
    return int(send(fd, buffer, std::size_t(length), flags | MSG_NOSIGNAL));
}

int TqSockReceive(int fd, char* buffer, int length, int flags) {
    return int(recv(fd, buffer, std::size_t(length), flags));
}

int TqSockSetOption(int fd, int level, int option, const void* value, int length) {
    return setsockopt(fd, level, option, value, socklen_t(length));
}

void TqSockStopLingering(int fd) {
    linger off = {0, 0};
    // With lingering off, close returns at once and the kernel goes on sending what is queued.
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
}

void TqSockShutdown(int fd) {
    shutdown(fd, SHUT_RDWR);
}

void TqSockClose(int fd) {
    close(fd);
}

int TqSockWaitReady(int fd, bool forWrite, int milliseconds) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    pollfd watch = {fd, short(forWrite ? POLLOUT : POLLIN), 0};
    int wait = milliseconds;
    for (;;) {
        int ready = poll(&watch, 1, wait);
        // Errors and hang-ups count as ready although they were not asked for; the caller's next
        // read or write then reports them.
        if (ready > 0) return 0;
        if (ready == 0) return ETIMEDOUT;
        if (errno != EINTR) return errno;
        if (milliseconds >= 0) {
            // A 500 ms wait interrupted after 200.3 ms goes on for 300 ms, the 299.7 left rounded
            // up. A wait without limit keeps its negative value.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            wait = left.count() > 0 ? int(left.count()) : 0;
        }
    }
}

int TqSockSendNow(int fd, const char* buffer, int length) {
    return int(send(fd, buffer, std::size_t(length), MSG_NOSIGNAL | MSG_DONTWAIT));
}

int TqSockOpenPoller(int* poller) {
    *poller = epoll_create1(EPOLL_CLOEXEC);
    return *poller < 0 ? errno : 0;
}

int TqSockWatchWritableOnce(int poller, int fd, void* tag, bool registered) {
    epoll_event event = {};
    event.events = EPOLLOUT | EPOLLONESHOT;
    event.data.ptr = tag;
    return epoll_ctl(poller, registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event) == 0 ? 0
                                                                                          : errno;
}

int TqSockWatchReadable(int poller, int fd, void* tag) {
    epoll_event event = {};
    event.events = EPOLLIN;
    event.data.ptr = tag;
    return epoll_ctl(poller, EPOLL_CTL_ADD, fd, &event) == 0 ? 0 : errno;
}

int TqSockWatchFor(int poller, int fd, void* tag, unsigned events, bool registered) {
    epoll_event event = {};
    if (events & kTqReadable) event.events |= EPOLLIN | EPOLLRDHUP;
    if (events & kTqWritable) event.events |= EPOLLOUT;
    event.data.ptr = tag;
    return epoll_ctl(poller, registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event) == 0 ? 0
                                                                                          : errno;
}

int TqSockAwaitEvents(int poller, TqPollReport* reports, int count, int milliseconds) {
    constexpr int kMostAtOnce = 64;
    epoll_event events[kMostAtOnce];
    int ready = epoll_wait(poller, events, std::min(count, kMostAtOnce), milliseconds);
    for (int i = 0; i < ready; ++i) {
        const std::uint32_t got = events[i].events;
        reports[i].tag = events[i].data.ptr;
        reports[i].events = ((got & (EPOLLIN | EPOLLRDHUP)) ? kTqReadable : 0u) |
                            ((got & EPOLLOUT) ? kTqWritable : 0u) |
                            ((got & (EPOLLHUP | EPOLLERR)) ? kTqHangup | kTqReadable : 0u);
    }
    return std::max(ready, 0);
}

int TqSockSetNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
    return 0;
}

void TqSockUnwatch(int poller, int fd) {
    epoll_ctl(poller, EPOLL_CTL_DEL, fd, nullptr);
}

int TqSockAwaitReports(int poller, void** tags, int count, int milliseconds) {
    constexpr int kMostAtOnce = 64;
    epoll_event events[kMostAtOnce];
    int ready = epoll_wait(poller, events, std::min(count, kMostAtOnce), milliseconds);
    for (int i = 0; i < ready; ++i) tags[i] = events[i].data.ptr;
    return std::max(ready, 0);
}

int TqSockOpenWakeUp(int* fd) {
    *fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return *fd < 0 ? errno : 0;
}

void TqSockWakeUp(int fd) {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(fd, &one, sizeof one);
}

void TqSockClearWakeUp(int fd) {
    std::uint64_t count = 0;
    [[maybe_unused]] ssize_t read = ::read(fd, &count, sizeof count);
}

int TqSockOpenSpare() {
    return open("/dev/null", O_RDONLY | O_CLOEXEC);
}

int TqSockPeerAddress(int fd, char* text, int size) {
    // Set first, so that the early returns below also leave an empty string; size must therefore
    // be at least 1.
    text[0] = '\0';
    sockaddr_in peer;
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return errno;
    if (peer.sin_family != AF_INET) return EAFNOSUPPORT;
    if (inet_ntop(AF_INET, &peer.sin_addr, text, socklen_t(size)) == nullptr) {
        text[0] = '\0';
        return errno;
    }
    return 0;
}

int TqSockPeerPort(int fd) {
    sockaddr_in peer;
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return 0;
    return peer.sin_family == AF_INET ? ntohs(peer.sin_port) : 0;
}

// After a bind to port 0 this gives the port that the kernel picked.
int TqSockLocalPort(int fd) {
    sockaddr_in local;
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    return ntohs(local.sin_port);
}
