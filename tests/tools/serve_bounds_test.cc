// tqserve's automation face under an address-space limit, as a container
// gives it, against messages whose automation form is far larger than their
// frames: none of them may end the server.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <string>

#include "support/child_process.h"
#include "support/sanitized.h"
#include "tarquen/basic_socket.h"
#include "tarquen/tq_data.h"

namespace {

using namespace std::chrono_literals;

std::string BigEndian(std::uint32_t n) {
    return {char(n >> 24), char(n >> 16 & 0xFF), char(n >> 8 & 0xFF), char(n & 0xFF)};
}

// The frame of a request whose command data is an array of slots empty
// slots, written as run pairs of 256: [0, [0, 1], [1, -, [-, -, ...]]] in an
// envelope of code 0.
std::string RunPairBomb(std::uint32_t slots) {
    std::string pairs;
    for (std::uint32_t i = 0; i < slots / 256; ++i) pairs += std::string("\x2A\x00", 2);
    const std::string command = "\x28\x09\x06\x04" + BigEndian(slots) + pairs;  // [1, -, data]
    const std::string request = "\x28\x08\x27\x08\x09" + command;               // [0, [0, 1], ...]
    const std::string envelope = "\x28\x08" + request + "\x06";                 // [0, request, -]
    return BigEndian(std::uint32_t(envelope.size())) + envelope;
}

class AutomationBounds : public ::testing::Test {
  protected:
    void SetUp() override {
        if (kSanitized) GTEST_SKIP() << "the sanitizers' shadow memory needs the address space";
        // 6 GB of address space, as a container might give the server.
        server = std::make_unique<CChildProcess>(
            std::vector<std::string>{"/bin/sh", "-c",
                                     "ulimit -v 6000000 && exec " + std::string(TQSERVE_PATH) +
                                         " --face automation --port 0 -v"});
        std::string line;
        ASSERT_TRUE(server->ReadLine(&line, 20s)) << server->Errors();
        port = std::stoi(line.substr(line.rfind(' ') + 1));
    }

    // Sends frame on a new connection; true when the connection gave an
    // answer whose result is empty or was closed, false for anything else.
    bool AnsweredEmptyOrClosed(const std::string& frame) {
        CBasicSocket client;
        EXPECT_EQ(client.ConnectToServer("127.0.0.1", nullptr, port), 0);
        CTqData("bomber").SendData(&client, 1);
        for (std::size_t sent = 0; sent < frame.size();) {
            int n = client.Send(frame.data() + sent, int(frame.size() - sent), 0);
            if (n <= 0) return true;  // closed while it was still sending
            sent += std::size_t(n);
        }
        CTqData answer;
        answer.ReadSomeData(&client);
        if (answer.IsEmpty()) return true;
        CTqData* response = answer.GetElement(1);
        CTqData* result = response->GetElement(2);
        bool empty = result->IsEmpty() != 0;
        delete result;
        delete response;
        return empty;
    }

    void ExpectStillServing() {
        CBasicSocket client;
        ASSERT_EQ(client.ConnectToServer("127.0.0.1", nullptr, port), 0);
        CTqData("good").SendData(&client, 2);
        CTqData request;
        request.AddDataToArray(0, 0);
        CTqData tag;
        tag.AddDataToArray(1, 5);
        request.AddDataToArray(1, &tag);
        CTqData command;
        command.AddDataToArray(0, 3);
        request.AddDataToArray(2, &command);
        request.SendData(&client, 0);
        CTqData answer;
        answer.ReadSomeData(&client);
        EXPECT_FALSE(answer.IsEmpty()) << server->Errors();
        EXPECT_EQ(waitpid(server->Pid(), nullptr, WNOHANG), 0) << "the server ended";
    }

    std::unique_ptr<CChildProcess> server;
    int port = 0;
};

// 1 MiB on the wire, 1 GiB decoded, twice that as VARIANTs and as much again
// in every copy of them: refused, never the server's end.
TEST_F(AutomationBounds, AnArrayOfAGigabyteOfEmptySlotsDoesNotEndTheServer) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(AnsweredEmptyOrClosed(RunPairBomb(134217728)));
        ExpectStillServing();
    }
}

// Within what one connection may hold decoded, but not as VARIANTs: its
// command is answered empty, and the server says why.
TEST_F(AutomationBounds, AMessageWhoseAutomationFormPassesTheBudgetIsAnsweredEmpty) {
    EXPECT_TRUE(AnsweredEmptyOrClosed(RunPairBomb(20 << 20)));
    ExpectStillServing();
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(20s), 0);
    EXPECT_NE(server->Errors().find("its automation form takes"), std::string::npos)
        << server->Errors();
}

}  // namespace
