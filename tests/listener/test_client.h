// A client of the listener for the tests, over CBasicSocket and the
// framing, as client programs talk to it. Every read is bounded: a read that
// gets nothing within kPatience fails the test and force-closes the socket.
#ifndef TARQUEN_TESTS_LISTENER_TEST_CLIENT_H
#define TARQUEN_TESTS_LISTENER_TEST_CLIENT_H

#include <memory>
#include <string>

#include "tarquen/basic_socket.h"
#include "tarquen/tq_data.h"
#include "value/value.h"

struct CTqDataDelete {
    void operator()(CTqData* data) const { delete data; }
};
using DataPtr = std::unique_ptr<CTqData, CTqDataDelete>;

class TestClient {
  public:
    // Connects to 127.0.0.1:port; the test fails when it cannot.
    explicit TestClient(int port);

    // The hello: name as the data, number as the message code.
    void SendHello(int number, const char* name);
    void Send(CTqData& value, int code);
    // The request [0, tag, [code, header, data]] with message code 0. Null
    // arguments leave their slot empty.
    void SendRequest(CTqData* tag, int code, CTqData* header, CTqData* data);
    void SendRaw(const std::string& bytes);
    // Sends what the socket takes of bytes without waiting; returns how many.
    std::size_t SendRawNow(const std::string& bytes);

    // The next message as ReadSomeData delivers it; empty when the server
    // closed the connection.
    DataPtr Read();
    // True when the server closes the connection (within kPatience) instead
    // of sending something.
    bool ReadsClosed();

    void Close() { m_socket.CloseDownSocket(); }
    CBasicSocket& Socket() { return m_socket; }

  private:
    DataPtr ReadBounded(bool* timedOut);

    CBasicSocket m_socket;
};

// The request [0, tag, [code, header, data]] that SendRequest sends.
DataPtr MakeRequest(CTqData* tag, int code, CTqData* header, CTqData* data);

// One frame as SendData makes it: [code, value, empty]; value is only read.
std::string EnvelopeFrame(data_any* value, int code);

// Builders for request parts.
DataPtr MakeTag(int number);                // [0, number]
DataPtr MakeArrayOf(int count, int first);  // [first, first + 1, ...]

// A value as text, for comparing whole messages: - for empty, 5, 2.5, "text",
// bin(length), [a, b].
std::string Describe(CTqData& data);

// Element 1 of the reply tag in a response as ReadSomeData delivers it,
// [87, [87, tag, result], -]; -1 when the message has no such element.
int ReplyNumber(CTqData& message);

#endif
