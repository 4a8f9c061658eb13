// The examples in examples/ build against the public headers and work as
// their comments say: the client's command comes back from the host.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <string>

#include "support/child_process.h"

namespace {

using std::chrono::seconds;

TEST(Examples, MinimalClientIsAnsweredByMinimalHost) {
    CChildProcess host({MINIMAL_HOST_PATH, "0"});
    std::string line;
    const std::string prefix = "listening on port ";
    ASSERT_TRUE(host.ReadLine(&line, seconds(20)));
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    std::string port = line.substr(prefix.size());

    std::string out, err;
    int status = RunToEnd({MINIMAL_CLIENT_PATH, port, "ping"}, &out, &err);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
    EXPECT_EQ(out, "command 12 answered with \"ping\"\n");

    host.Signal(SIGTERM);
    status = host.Wait(seconds(20));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(host.Errors().find("hello from minimal-client (7)"), std::string::npos)
        << host.Errors();
}

}  // namespace
