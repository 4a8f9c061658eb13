// tqecho: the reference server of the listener benchmarks. It speaks the same
// framing (a 4-byte big-endian payload length, then the payload) but decodes
// no values: the first frame of a connection is its hello and gets no answer,
// every later frame is sent back unchanged. Event loops on epoll, non-blocking
// sockets, one write per batch of frames: it stands for what the kernel allows.
// Prints "listening on port N"; SIGINT or SIGTERM ends it with status 0.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr std::uint32_t kMaxPayload = 64 * 1024 * 1024;

struct Connection {
    explicit Connection(int socket) : fd(socket) {}

    int fd;
    bool greeted = false;      // the hello has been read
    std::vector<char> input;   // bytes not yet part of a whole frame
    std::vector<char> output;  // echoed bytes the socket did not take yet
};

std::uint32_t ReadLength(const char* p) {
    auto byte = [p](int i) { return std::uint32_t(static_cast<unsigned char>(p[i])); };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

// Writes what it can of bytes; keeps the rest in c.output. False on error.
bool WriteOut(Connection& c, const char* bytes, std::size_t length) {
    while (length > 0) {
        ssize_t n = send(c.fd, bytes, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) return false;
        bytes += n;
        length -= std::size_t(n);
    }
    c.output.insert(c.output.end(), bytes, bytes + length);
    return true;
}

// Echoes every whole frame in c.input but the hello. False when the peer sent
// a length the framing refuses (0, negative, or above the limit).
bool EchoFrames(Connection& c) {
    std::size_t at = 0;
    std::size_t echoFrom = 0;
    while (c.input.size() - at >= 4) {
        std::uint32_t length = ReadLength(c.input.data() + at);
        if (length == 0 || length > kMaxPayload) return false;
        if (c.input.size() - at - 4 < length) break;
        at += 4 + length;
        if (!c.greeted) {
            c.greeted = true;
            echoFrom = at;
        }
    }
    if (at > echoFrom) {
        const char* from = c.input.data() + echoFrom;
        std::size_t count = at - echoFrom;
        if (!c.output.empty()) {
            c.output.insert(c.output.end(), from, from + count);
        } else if (!WriteOut(c, from, count)) {
            return false;
        }
    }
    c.input.erase(c.input.begin(), c.input.begin() + std::ptrdiff_t(at));
    return true;
}

// Reads everything ready. False when the connection is over.
bool ReadIn(Connection& c) {
    char buffer[65536];
    for (;;) {
        ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            c.input.insert(c.input.end(), buffer, buffer + n);
            if (std::size_t(n) < sizeof buffer) return EchoFrames(c);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return EchoFrames(c);
        return false;
    }
}

bool Flush(Connection& c) {
    std::vector<char> pending;
    pending.swap(c.output);
    return WriteOut(c, pending.data(), pending.size());
}

void Watch(int epoll, Connection* c, bool writing) {
    epoll_event event{};
    event.events = std::uint32_t(EPOLLIN) | (writing ? std::uint32_t(EPOLLOUT) : 0u);
    event.data.ptr = c;
    epoll_ctl(epoll, EPOLL_CTL_MOD, c->fd, &event);
}

void EventLoop(int epoll) {
    epoll_event events[256];
    for (;;) {
        int ready = epoll_wait(epoll, events, 256, -1);
        for (int i = 0; i < ready; ++i) {
            auto* c = static_cast<Connection*>(events[i].data.ptr);
            bool wasWriting = !c->output.empty();
            bool alive = !(events[i].events & (EPOLLERR | EPOLLHUP));
            if (alive && (events[i].events & EPOLLOUT)) alive = Flush(*c);
            if (alive && (events[i].events & EPOLLIN)) alive = ReadIn(*c);
            if (!alive) {
                close(c->fd);  // also takes it out of the epoll set
                delete c;
                continue;
            }
            if (wasWriting != !c->output.empty()) Watch(epoll, c, !c->output.empty());
        }
    }
}

int Listen(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(std::uint16_t(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, SOMAXCONN) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int BoundPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Hands accepted connections to the event loops in turn.
void AcceptLoop(int listener, const std::vector<int>& loops) {
    for (std::size_t next = 0;; next = (next + 1) % loops.size()) {
        int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // Out of descriptors or memory: wait a moment instead of spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto* c = new Connection(fd);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.ptr = c;
        if (epoll_ctl(loops[next], EPOLL_CTL_ADD, fd, &event) != 0) {
            close(fd);
            delete c;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Reference echo server for the listener benchmarks: same framing, no value "
        "decoding; the hello gets no answer, every later frame comes back unchanged.",
        "tqecho"};
    int port = 0;
    int threads = 1;
    app.add_option("-p,--port", port, "TCP port; 0 lets the system choose")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    app.add_option("--threads", threads, "event loops (epoll), connections spread over them")
        ->check(CLI::Range(1, 256))
        ->capture_default_str();
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::printf("%s", app.help().c_str());
        return 0;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "tqecho: %s; run tqecho --help for the options\n", e.what());
        return 2;
    }

    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    int listener = Listen(port);
    if (listener < 0) {
        std::fprintf(stderr, "tqecho: cannot listen on port %d: %s; choose another --port\n", port,
                     std::strerror(errno));
        return 1;
    }
    std::vector<int> loops;
    for (int i = 0; i < threads; ++i) {
        loops.push_back(epoll_create1(EPOLL_CLOEXEC));
        std::thread(EventLoop, loops.back()).detach();
    }
    std::thread(AcceptLoop, listener, loops).detach();
    std::printf("listening on port %d\n", BoundPort(listener));
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stop, &signal);
    // The loops never return; end without running destructors under them.
    std::_Exit(0);
}
