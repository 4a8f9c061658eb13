#include "net/server_probe.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "net/socket_ops.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A socket of the test's own on 127.0.0.1, bound to a port the system chose:
// listening with backlog when asked, never accepting by itself.
class CLoopbackPort {
  public:
    // Binds with port 0, so that the kernel picks a free one, and reads the choice back with
    // getsockname. A port that is bound without listen stays reserved but refuses connections,
    // which gives the tests a dependable closed port.
    explicit CLoopbackPort(bool listening, int backlog = 5)
        : m_fd(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        if (listening) {
            EXPECT_EQ(listen(m_fd, backlog), 0);
        }
        EXPECT_EQ(getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
        m_port = ntohs(address.sin_port);
    }
    ~CLoopbackPort() { close(m_fd); }
    // A copy would close the same descriptor a second time.
    CLoopbackPort(const CLoopbackPort&) = delete;
    CLoopbackPort& operator=(const CLoopbackPort&) = delete;

    int Fd() const { return m_fd; }
    int Port() const { return m_port; }

  private:
    int m_fd;
    int m_port = 0;
};

// A name that fails before any lookup is sent: its label is longer than 63.
const std::string kUnresolvable = std::string(64, 'a') + ".invalid";

TEST(ServerProbe, TellsWhetherAServerAnswers) {
    CLoopbackPort answering(true), closed(false);
    struct Case {
        const char* what;
        std::string host;
        const char* service;
        int port;
        int expected;
    } cases[] = {
        {"a server that answers", "127.0.0.1", nullptr, answering.Port(), 0},
        {"by name", "localhost", nullptr, answering.Port(), 0},
        {"an unknown service falls back to the port", "127.0.0.1", "no-such-service-here",
         answering.Port(), 0},
        {"a known service wins over the port", "127.0.0.1", "echo", answering.Port(), ECONNREFUSED},
        {"a port where nothing listens", "127.0.0.1", nullptr, closed.Port(), ECONNREFUSED},
        {"a name that does not resolve", kUnresolvable, nullptr, answering.Port(), EAI_NONAME},
        {"no name", "", nullptr, answering.Port(), EAI_NONAME},
    };
    for (const Case& c : cases) {
        if (c.service != nullptr && std::string(c.service) == "echo" &&
            TqSockServicePort("echo", nullptr) != 7) {
            continue;  // no services database here
        }
        EXPECT_EQ(TqProbeServer(c.host.c_str(), c.service, c.port, milliseconds(2000)), c.expected)
            << c.what;
    }
}

TEST(ServerProbe, ConnectsAndClosesWithoutSendingAnything) {
    CLoopbackPort answering(true);
    ASSERT_EQ(TqProbeServer("127.0.0.1", nullptr, answering.Port(), milliseconds(2000)), 0);
    // The probe has already returned and its connection waits in the listen queue, so this accept
    // has one to take at once.
    int accepted = accept(answering.Fd(), nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    char byte;
    // A result of 0 is the end of the stream: the probe closed its end and no byte came before
    // that. A byte sent would make this 1.
    EXPECT_EQ(recv(accepted, &byte, 1, 0), 0);
    close(accepted);
}

// A listener whose queue is full drops further connection requests, so a
// connect to it waits for an answer that does not come.
TEST(ServerProbe, GivesUpOnAServerThatDoesNotAnswerAtTheLimit) {
    // On Linux a backlog of 0 still leaves room for one connection. The filler takes that place
    // and keeps it, as nothing here accepts it.
    CLoopbackPort full(true, 0);
    int filler = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(std::uint16_t(full.Port()));
    ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    auto start = Clock::now();
    EXPECT_EQ(TqProbeServer("127.0.0.1", nullptr, full.Port(), milliseconds(300)), ETIMEDOUT);
    auto took = Clock::now() - start;
    // The lower bound rules out giving up early; the upper one allows 2000 ms beyond the limit for
    // a slow machine.
    EXPECT_GE(took, milliseconds(300));
    EXPECT_LT(took, milliseconds(2300));
    close(filler);
}

}  // namespace
