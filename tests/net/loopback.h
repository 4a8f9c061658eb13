// Real connections over 127.0.0.1 for the socket and framing tests.
#ifndef TARQUEN_TESTS_NET_LOOPBACK_H
#define TARQUEN_TESTS_NET_LOOPBACK_H

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <memory>
#include <string>

#include "tarquen/basic_socket.h"

// A listening socket on a port the system chose.
class Listening {
  public:
    Listening() {
        EXPECT_EQ(socket.CreateListeningSocket(nullptr, 0), 0);
        port = socket.GetLocalPort();
        EXPECT_NE(port, 0);
    }

    // Connects client to this listener and returns the accepted end.
    std::unique_ptr<CBasicSocket> Connect(CBasicSocket& client) {
        EXPECT_EQ(client.ConnectToServer("127.0.0.1", nullptr, port), 0);
        return std::unique_ptr<CBasicSocket>(socket.AcceptConnection());
    }

    CBasicSocket socket;
    int port = 0;
};

// Both ends of one connection.
struct Connection {
    Connection() : server(listening.Connect(client)) { EXPECT_NE(server, nullptr); }

    Listening listening;
    CBasicSocket client;
    std::unique_ptr<CBasicSocket> server;
};

inline int SetIntOption(CBasicSocket& socket, int option, int value) {
    return socket.SetSockOpt(option, reinterpret_cast<const char*>(&value), sizeof value,
                             SOL_SOCKET);
}

inline int SetTimeout(CBasicSocket& socket, int option, int milliseconds) {
    timeval limit = {milliseconds / 1000, (milliseconds % 1000) * 1000};
    return socket.SetSockOpt(option, reinterpret_cast<const char*>(&limit), sizeof limit,
                             SOL_SOCKET);
}

// Raw bytes, for checking what went over the wire.
inline bool SendAll(CBasicSocket& socket, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        int n = socket.Send(bytes.data() + sent, int(bytes.size() - sent), 0);
        if (n <= 0) return false;
        sent += std::size_t(n);
    }
    return true;
}

// Reads exactly count bytes, or fewer when the peer closes or a receive fails.
inline std::string ReceiveUpTo(CBasicSocket& socket, int count) {
    std::string bytes(std::size_t(count), '\0');
    int total = 0;
    while (total < count) {
        int n = socket.Receive(bytes.data() + total, count - total, 0);
        if (n <= 0) break;
        total += n;
    }
    bytes.resize(std::size_t(total));
    return bytes;
}

#endif
