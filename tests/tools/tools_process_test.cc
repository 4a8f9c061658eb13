// The tools as their users run them: exit statuses, --help, errors, and a
// round trip through tqserve with tqclient and tqbench over loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/local_address.h"
#include "tarquen/basic_socket.h"
#include "tarquen/tq_data.h"

namespace {

using std::chrono::seconds;

const std::string kServe = TQSERVE_PATH;
const std::string kClient = TQCLIENT_PATH;
const std::string kBench = TQBENCH_PATH;

bool ExitedWith(int status, int code) {
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

std::string Describe(int status) {
    if (status == -1) return "did not end in time";
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

int CountLines(const std::string& text) {
    int lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
}

// A tqserve on a port the system chose; stopped with SIGTERM unless the test
// stops it first.
class CServer {
  public:
    explicit CServer(const std::vector<std::string>& options = {}) : m_process(ServeWith(options)) {
        std::string line;
        const std::string prefix = "listening on port ";
        if (m_process.ReadLine(&line, seconds(20)) && line.rfind(prefix, 0) == 0) {
            m_port = std::stoi(line.substr(prefix.size()));
        }
    }
    int Port() const { return m_port; }
    std::string PortText() const { return std::to_string(m_port); }
    // Sends signal and returns the wait status (-1 when it did not stop).
    int Stop(int signal) {
        m_process.Signal(signal);
        return m_process.Wait(seconds(20));
    }
    const std::string& Errors() const { return m_process.Errors(); }

  private:
    static std::vector<std::string> ServeWith(const std::vector<std::string>& options) {
        std::vector<std::string> argv = {kServe, "--port", "0"};
        argv.insert(argv.end(), options.begin(), options.end());
        return argv;
    }

    CChildProcess m_process;
    int m_port = 0;
};

// A loopback socket of our own: bound (so its port is taken), and listening
// only when asked; one that listens never accepts, so connections wait.
class CLoopbackSocket {
  public:
    explicit CLoopbackSocket(bool listening) : m_fd(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            (!listening || listen(m_fd, 5) == 0) &&
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            m_port = ntohs(address.sin_port);
        }
    }
    ~CLoopbackSocket() { close(m_fd); }
    std::string PortText() const { return std::to_string(m_port); }

  private:
    int m_fd;
    int m_port = 0;
};

TEST(Tools, HelpPrintsTheOptionsAndSucceeds) {
    struct Case {
        std::string tool;
        std::vector<std::string> mentions;
    };
    const Case cases[] = {
        {kServe, {"--port", "--service", "--host", "listening on port"}},
        {kClient, {"--host", "--port", "--name", "--number", "--code", "--header", "DATA"}},
        {kBench,
         {"--connections", "--seconds", "--requests", "--payload", "--in-flight", "--json"}},
    };
    for (const Case& c : cases) {
        std::string out, err;
        int status = RunToEnd({c.tool, "--help"}, &out, &err);
        EXPECT_TRUE(ExitedWith(status, 0)) << c.tool << ": " << Describe(status);
        for (const std::string& word : c.mentions) {
            EXPECT_NE(out.find(word), std::string::npos) << c.tool << " --help lacks " << word;
        }
    }
}

TEST(Tools, BadArgumentsEndWithStatus2AndOneLine) {
    struct Case {
        std::vector<std::string> argv;
        const char* says;
    };
    const Case cases[] = {
        {{kServe, "--port", "70000"}, "--port"},
        {{kServe, "--port", "http"}, "--port"},
        {{kServe, "--host", "nosuch"}, "--host"},
        {{kServe, "--bogus"}, "--bogus"},
        {{kServe, "--bind", "localhost"}, "--bind"},
        {{kServe, "--idle-timeout", "-1"}, "--idle-timeout"},
        {{kClient}, "DATA"},
        {{kClient, "--number", "0", "1"}, "--number"},
        {{kClient, "--number", "536870912", "1"}, "--number"},
        {{kClient, "[1,"}, "DATA 1: not valid JSON"},
        {{kClient, "1", "{\"binary\": \"0\"}"}, "DATA 2: a binary needs two hex digits"},
        {{kClient, "--header", "true", "1"}, "--header: true and false"},
        {{kBench, "--connections", "0"}, "--connections"},
        {{kBench, "--seconds", "1", "--requests", "5"}, "excludes"},
        {{kBench, "--payload", "-1"}, "--payload"},
    };
    for (const Case& c : cases) {
        std::string out, err;
        int status = RunToEnd(c.argv, &out, &err);
        std::string name = c.argv.back();
        EXPECT_TRUE(ExitedWith(status, 2)) << name << ": " << Describe(status) << " " << err;
        EXPECT_EQ(CountLines(err), 1) << name << ": " << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << name << ": " << err;
        EXPECT_TRUE(out.empty()) << name << ": " << out;
    }
}

TEST(Tools, ClientFailsWithStatus1WhenNoServerAnswers) {
    CLoopbackSocket bound(false);  // the port is taken, but nothing listens
    CLoopbackSocket silent(true);  // connects, but never accepts or answers
    struct Case {
        std::vector<std::string> argv;
        const char* says;
    };
    const Case cases[] = {
        {{kClient, "--port", bound.PortText(), "1"}, "cannot connect"},
        {{kClient, "--port", silent.PortText(), "--timeout", "1", "1"}, "no answer within"},
        {{kBench, "--port", bound.PortText(), "--requests", "1"}, "cannot open connection 1"},
        {{kBench, "--port", silent.PortText(), "--requests", "1", "--timeout", "1"},
         "no answer came"},
    };
    for (const Case& c : cases) {
        std::string out, err;
        int status = RunToEnd(c.argv, &out, &err);
        EXPECT_TRUE(ExitedWith(status, 1)) << c.argv[0] << ": " << Describe(status) << " " << err;
        EXPECT_EQ(CountLines(err), 1) << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
}

TEST(Tools, ClientAndBenchAgainstTheEchoServer) {
    CServer server;
    ASSERT_NE(server.Port(), 0) << "tqserve printed no port: " << server.Errors();

    std::string out, err;
    int status = RunToEnd(
        {kClient, "--port", server.PortText(), "--name", "tester", "--number", "7", "--code", "5",
         "--header", "[\"a\", \"b\"]", "{\"binary\": \"0102\"}", "[1, \"x\", null]"},
        &out, &err);
    EXPECT_TRUE(ExitedWith(status, 0)) << Describe(status) << " " << err;
    // Header elements 3..6: peer address, reply tag sequence, client name and number.
    EXPECT_EQ(out,
              "[5,[\"a\",\"b\",null,\"127.0.0.1\",1,\"tester\",7],{\"binary\":\"0102\"}]\n"
              "[5,[\"a\",\"b\",null,\"127.0.0.1\",2,\"tester\",7],[1,\"x\",null]]\n");

    status = RunToEnd({kBench, "--port", server.PortText(), "--connections", "4", "--in-flight",
                       "3", "--requests", "300", "--json"},
                      &out, &err);
    EXPECT_TRUE(ExitedWith(status, 0)) << Describe(status) << " " << err;
    EXPECT_NE(out.find("\"requests\":300,"), std::string::npos) << out;
    EXPECT_NE(out.find("\"p99_9\":"), std::string::npos) << out;

    status = server.Stop(SIGTERM);
    EXPECT_TRUE(ExitedWith(status, 0)) << Describe(status) << " " << server.Errors();
}

TEST(Tools, ServerStopsCleanlyOnInterrupt) {
    CServer server;
    ASSERT_NE(server.Port(), 0) << server.Errors();
    int status = server.Stop(SIGINT);
    EXPECT_TRUE(ExitedWith(status, 0)) << Describe(status) << " " << server.Errors();
}

TEST(Tools, ServerFailsWithStatus1OnATakenPort) {
    CLoopbackSocket taken(true);
    std::string out, err;
    int status = RunToEnd({kServe, "--port", taken.PortText()}, &out, &err);
    EXPECT_TRUE(ExitedWith(status, 1)) << Describe(status);
    EXPECT_EQ(CountLines(err), 1) << err;
    EXPECT_NE(err.find("cannot listen on port " + taken.PortText()), std::string::npos) << err;
    EXPECT_TRUE(out.empty()) << out;
}

// Whether a client of ours gets a connection to address:port.
bool Connects(const std::string& address, int port) {
    CBasicSocket client;
    return client.ConnectToServer(address.c_str(), nullptr, port) == 0;
}

TEST(Tools, ServerBindsLoopbackUnlessToldOtherwise) {
    const std::string other = OtherLocalAddress();
    if (other.empty()) GTEST_SKIP() << "this machine has only loopback";
    struct Case {
        std::vector<std::string> options;
        bool otherConnects;
    };
    const Case cases[] = {{{}, false}, {{"--bind", "0.0.0.0"}, true}};
    for (const Case& c : cases) {
        CServer server(c.options);
        ASSERT_NE(server.Port(), 0) << server.Errors();
        EXPECT_TRUE(Connects("127.0.0.1", server.Port()));
        EXPECT_EQ(Connects(other, server.Port()), c.otherConnects) << other;
    }
}

// Sends a hello, then bytes, and waits until the server closes the connection.
bool ServerCloses(int port, const std::string& bytes) {
    CBasicSocket client;
    if (client.ConnectToServer("127.0.0.1", nullptr, port) != 0) return false;
    CTqData name("logged");
    name.SendData(&client, 1);
    client.Send(bytes.data(), int(bytes.size()), 0);
    char byte = 0;
    return client.Receive(&byte, 1, 0) == 0;
}

TEST(Tools, VerboseServerLogsWhyConnectionsEnded) {
    CServer server({"-v"});
    ASSERT_NE(server.Port(), 0) << server.Errors();
    EXPECT_TRUE(ServerCloses(server.Port(), std::string("\x7F\xFF\xFF\xFF", 4)));
    EXPECT_TRUE(ServerCloses(server.Port(), std::string("\x00\x00\x00\x02\x28\x08", 6)));
    int status = server.Stop(SIGTERM);
    EXPECT_TRUE(ExitedWith(status, 0)) << Describe(status);

    const std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (info|warning|error) .+)");
    std::istringstream lines(server.Errors());
    int count = 0;
    for (std::string text; std::getline(lines, text); ++count) {
        EXPECT_TRUE(std::regex_match(text, line)) << text;
    }
    EXPECT_GE(count, 6) << server.Errors();  // per connection: from, hello, closed
    for (const char* expected :
         {" info connection 1 from 127.0.0.1\n", " info connection 1 hello: client 1 \"logged\"\n",
          " warning connection 1 closed: frame too large\n",
          " warning connection 2 closed: malformed frame\n"}) {
        EXPECT_NE(server.Errors().find(expected), std::string::npos) << expected;
    }
}

TEST(Tools, ServerClosesIdleConnectionsWhenAsked) {
    CServer server({"--idle-timeout", "1"});
    ASSERT_NE(server.Port(), 0) << server.Errors();
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ServerCloses(server.Port(), ""));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}

}  // namespace
