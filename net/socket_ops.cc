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
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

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
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            wait = int(std::max<std::int64_t>(0, left.count()));
        }
        int ready = poll(&watch, 1, wait);
        if (ready > 0) break;
        if (ready == 0) return ETIMEDOUT;
        if (errno != EINTR) return errno;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

// getaddrinfo's codes are negative, so they never meet an errno value; the
// two that are not about the name become errno values.
int LookupError(int status) {
    switch (status) {
        case EAI_SYSTEM:
            return errno != 0 ? errno : EAI_FAIL;
        case EAI_MEMORY:
            return ENOMEM;
        default:
            return status;
    }
}

// Stores what getaddrinfo found for hints into list, in its order.
int LookUp(const char* host, int port, const addrinfo& hints, TqSockAddressList* list) {
    char service[8];
    std::snprintf(service, sizeof service, "%d", port & 0xFFFF);
    addrinfo* found = nullptr;
    errno = 0;
    int status = getaddrinfo(host, service, &hints, &found);
    if (status != 0) return LookupError(status);
    list->count = 0;
    for (addrinfo* each = found; each != nullptr && list->count < TqSockAddressList::kMost;
         each = each->ai_next) {
        if (each->ai_addrlen > sizeof(sockaddr_storage)) continue;
        TqSockAddress& address = list->addresses[list->count++];
        std::memcpy(&address.storage, each->ai_addr, each->ai_addrlen);
        address.length = each->ai_addrlen;
    }
    freeaddrinfo(found);
    return list->count > 0 ? 0 : EAI_NONAME;
}

bool IsInternetFamily(int family) {
    return family == AF_INET || family == AF_INET6;
}

// Responses of one connection may leave from several workers while requests
// are still in flight; with Nagle's algorithm a small response then waits for
// the peer's delayed acknowledgement (about 40 ms). Its failure is harmless.
void DisableNagle(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

int TqSockOpenStream(int family, int* fd) {
    *fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return *fd < 0 ? errno : 0;
}

int TqSockServicePort(const char* service, const char* protocol) {
    // The reentrant form: getservbyname's static result would race between
    // threads that connect or listen at the same time.
    servent entry;
    servent* found = nullptr;
    char scratch[1024];
    if (getservbyname_r(service, protocol, &entry, scratch, sizeof scratch, &found) != 0 ||
        found == nullptr) {
        return 0;
    }
    return ntohs(static_cast<std::uint16_t>(found->s_port));
}

int TqSockChoosePort(const char* service, int port) {
    int known = service != nullptr ? TqSockServicePort(service, nullptr) : 0;
    return known != 0 ? known : port & 0xFFFF;
}

int TqSockResolve(const char* host, int port, TqSockAddressList* list) {
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    return LookUp(host, port, hints, list);
}

int TqSockConnect(int fd, const TqSockAddress& address) {
    DisableNagle(fd);
    if (connect(fd, address.Get(), address.length) == 0) return 0;
    return errno == EINTR ? AwaitConnect(fd, -1) : errno;
}

int TqSockConnectWithin(int fd, const TqSockAddress& address, int timeoutMs) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
    DisableNagle(fd);
    int error = 0;
    if (connect(fd, address.Get(), address.length) != 0) {
        error = errno == EINPROGRESS || errno == EINTR ? AwaitConnect(fd, timeoutMs) : errno;
    }
    fcntl(fd, F_SETFL, flags);
    return error;
}

int TqSockParseAddress(const char* text, int port, TqSockAddress* address) {
    if (text == nullptr || *text == '\0') return EINVAL;
    if (std::strchr(text, ':') == nullptr) {
        // Dotted quads only: the resolver would also take "1.2.3" and "0x7f.1".
        sockaddr_in ipv4;
        std::memset(&ipv4, 0, sizeof ipv4);
        if (inet_pton(AF_INET, text, &ipv4.sin_addr) != 1) return EINVAL;
        ipv4.sin_family = AF_INET;
        ipv4.sin_port = htons(static_cast<std::uint16_t>(port));
        std::memset(&address->storage, 0, sizeof address->storage);
        std::memcpy(&address->storage, &ipv4, sizeof ipv4);
        address->length = sizeof ipv4;
        return 0;
    }
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET6;  // with a zone ("fe80::1%eth0"), which inet_pton refuses
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    TqSockAddressList list;
    if (LookUp(text, port, hints, &list) != 0) return EINVAL;
    *address = list.addresses[0];
    return 0;
}

int TqSockUnixAddress(const char* path, TqSockAddress* address) {
    if (path == nullptr || *path == '\0') return EINVAL;
    sockaddr_un local;
    std::memset(&local, 0, sizeof local);
    std::size_t length = std::strlen(path);
    // sun_path needs its terminating zero as well.
    if (length >= sizeof local.sun_path) return ENAMETOOLONG;
    local.sun_family = AF_UNIX;
    std::memcpy(local.sun_path, path, length);
    std::memset(&address->storage, 0, sizeof address->storage);
    std::memcpy(&address->storage, &local, sizeof local);
    address->length = socklen_t(offsetof(sockaddr_un, sun_path) + length + 1);
    return 0;
}

int TqSockBind(int fd, const TqSockAddress& address) {
    if (IsInternetFamily(address.Family())) {
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    if (address.Family() == AF_INET6) {
        const auto* ipv6 = reinterpret_cast<const sockaddr_in6*>(address.Get());
        // Dual stack for the any address; a system that refuses keeps IPv6 only.
        int v6only = IN6_IS_ADDR_UNSPECIFIED(&ipv6->sin6_addr) ? 0 : 1;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
    }
    return bind(fd, address.Get(), address.length) == 0 ? 0 : errno;
}

int TqSockListen(int fd, int backlog) {
    return listen(fd, backlog) == 0 ? 0 : errno;
}

int TqSockAccept(int fd, int* accepted) {
    do {
        *accepted = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    } while (*accepted < 0 && errno == EINTR);
    if (*accepted < 0) return errno;
    DisableNagle(*accepted);
    return 0;
}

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
        if (ready > 0) return 0;
        if (ready == 0) return ETIMEDOUT;
        if (errno != EINTR) return errno;
        if (milliseconds >= 0) {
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
    text[0] = '\0';
    sockaddr_storage peer;
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return errno;
    const void* bytes = nullptr;
    int family = peer.ss_family;
    if (family == AF_UNIX) {
        std::snprintf(text, std::size_t(size), "unix");
        return 0;
    }
    if (family == AF_INET) {
        bytes = &reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr;
    } else if (family == AF_INET6) {
        const in6_addr& address = reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr;
        bytes = &address;
        if (IN6_IS_ADDR_V4MAPPED(&address)) {
            // An IPv4 client of a dual-stack socket reads as it does elsewhere.
            family = AF_INET;
            bytes = address.s6_addr + 12;
        }
    } else {
        return EAFNOSUPPORT;
    }
    if (inet_ntop(family, bytes, text, socklen_t(size)) == nullptr) {
        text[0] = '\0';
        return errno;
    }
    return 0;
}

namespace {

// The port of an IPv4 or IPv6 address in host order; 0 for other families.
int PortOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    }
    return 0;
}

}  // namespace

int TqSockPeerPort(int fd) {
    sockaddr_storage peer;
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return 0;
    return PortOf(peer);
}

int TqSockLocalPort(int fd) {
    sockaddr_storage local;
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    return PortOf(local);
}

int TqSockMakeNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
    return 0;
}

int TqSockPeek(int fd, char* buffer, int length) {
    return int(recv(fd, buffer, std::size_t(length), MSG_PEEK | MSG_DONTWAIT));
}
