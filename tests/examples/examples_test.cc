// The examples in examples/ build against the public headers and work as
// their comments say: the client's command comes back from either host.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <string>

#include "support/child_process.h"

namespace {

using std::chrono::seconds;

// A loopback port that was free a moment ago.
std::string FreePort() {
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    close(probe);
    return std::to_string(ntohs(address.sin_port));
}

TEST(Examples, MinimalClientIsAnsweredByEitherHost) {
    struct Case {
        const char* host;
        std::string port;  // "0": the host prints the port the system chose
    };
    const Case cases[] = {{MINIMAL_HOST_PATH, "0"}, {AUTOMATION_HOST_PATH, FreePort()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        CChildProcess host({c.host, c.port});
        std::string line;
        const std::string prefix = "listening on port ";
        ASSERT_TRUE(host.ReadLine(&line, seconds(20))) << host.Errors();
        ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
        std::string port = line.substr(prefix.size());
        if (c.port != "0") {
            EXPECT_EQ(port, c.port);
        }

        std::string out, err;
        int status = RunToEnd({MINIMAL_CLIENT_PATH, port, "ping"}, &out, &err);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
        EXPECT_EQ(out, "command 12 answered with \"ping\"\n");

        host.Signal(SIGTERM);
        status = host.Wait(seconds(20));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_NE(host.Errors().find("hello from minimal-client (7)\n"), std::string::npos)
            << host.Errors();
    }
}

#ifdef TQSERVE_PATH
// The line after command in the README, without its indent; "" when the
// README lacks command.
std::string ReadmeLineAfter(const std::string& command) {
    std::ifstream readme(SOURCE_DIR "/README.md");
    for (std::string line; std::getline(readme, line);) {
        if (line != "    $ " + command) continue;
        std::getline(readme, line);
        return line.substr(std::min<std::size_t>(4, line.size()));
    }
    return "";
}

TEST(Examples, TheReadmesRequestFileIsAnsweredAsTheReadmeShows) {
    const std::string shown =
        ReadmeLineAfter("build/serve/tools/tqclient --port 5994 @examples/request.json");
    ASSERT_FALSE(shown.empty()) << "README.md lacks the tqclient @examples/request.json example";
    CChildProcess server({TQSERVE_PATH, "--port", "0"});
    std::string line;
    ASSERT_TRUE(server.ReadLine(&line, seconds(20))) << server.Errors();
    std::string port = line.substr(line.rfind(' ') + 1);

    std::string out, err;
    int status = RunToEnd({TQCLIENT_PATH, "--port", port, "@" SOURCE_DIR "/examples/request.json"},
                          &out, &err);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
    EXPECT_EQ(out, shown + "\n");
}
#endif

}  // namespace
