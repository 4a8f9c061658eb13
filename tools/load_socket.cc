#include "load_socket.h"

#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

int ServicePort(const std::string& service, int port) {
    // The reentrant form: the loops' threads may look up at the same time.
    servent entry;
    servent* found = nullptr;
    char scratch[1024];
    if (getservbyname_r(service.c_str(), nullptr, &entry, scratch, sizeof scratch, &found) == 0 &&
        found != nullptr) {
        return ntohs(static_cast<std::uint16_t>(found->s_port));
    }
    return port & 0xFFFF;
}

int LookupError(int status) {
    if (status == EAI_SYSTEM && errno != 0) return errno;
    if (status == EAI_MEMORY) return ENOMEM;
    if (status == EAI_AGAIN) return EAGAIN;
    return EHOSTUNREACH;
}

}  // namespace

int ResolveServer(const std::string& host, const std::string& service, int port,
                  sockaddr_in* server) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    errno = 0;
    int status = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (status != 0) return LookupError(status);
    *server = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    freeaddrinfo(found);
    server->sin_port = htons(std::uint16_t(ServicePort(service, port)));
    return 0;
}

int StartConnect(const sockaddr_in& server, bool* connected) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -errno;
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // An interrupted connect goes on by itself; epoll tells when it has ended.
    int result = connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server);
    *connected = result == 0;
    if (result == 0 || errno == EINPROGRESS || errno == EINTR) return fd;
    int error = errno;
    close(fd);
    return -error;
}

int ConnectResult(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

ssize_t SendSome(int fd, const char* bytes, std::size_t length) {
    for (;;) {
        ssize_t sent = send(fd, bytes, length, MSG_NOSIGNAL);
        if (sent >= 0) return sent;
        if (errno != EINTR) return -errno;
    }
}

ssize_t ReceiveSome(int fd, char* buffer, std::size_t room) {
    for (;;) {
        ssize_t received = recv(fd, buffer, room, 0);
        if (received >= 0) return received;
        if (errno != EINTR) return -errno;
    }
}
