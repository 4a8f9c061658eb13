#include "test_client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "support/wait.h"
#include "value/allocator.h"
#include "value/value.h"
#include "wire/encoder.h"

namespace {

// Force-closes a socket when a read on it outlasts its limit.
class Watchdog {
  public:
    explicit Watchdog(CBasicSocket& socket) : m_thread([this, &socket] { Watch(socket); }) {}
    // Sets m_done under the mutex, so that Watch cannot miss it between testing the predicate and
    // going to sleep. The join keeps the thread from outliving the socket and the members it uses.
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_done = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    bool Fired() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_fired;
    }

  private:
    void Watch(CBasicSocket& socket) {
        std::unique_lock<std::mutex> hold(m_mutex);
        // With a predicate, wait_for goes back to sleep after a spurious wakeup and returns the
        // predicate's value at the end. True means the read ended in time, and m_fired stays
        // false.
        if (m_changed.wait_for(hold, kPatience, [this] { return m_done; })) return;
        // Set before the close that unblocks the read, so Fired reports true once a read has been
        // cut off this way.
        m_fired = true;
        socket.ForceCloseDownSocket();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    bool m_fired = false;
    std::thread m_thread;  // last: starts once the rest is made
};

}  // namespace

TestClient::TestClient(int port) {
    // EXPECT and not ASSERT, which returns from its function and cannot be used in a constructor.
    // After a failure the test goes on with a socket that did not connect.
    EXPECT_EQ(m_socket.ConnectToServer("127.0.0.1", nullptr, port), 0) << "port " << port;
}

void TestClient::SendHello(int number, const char* name) {
    CTqData hello(name);
    hello.SendData(&m_socket, number);
}

void TestClient::Send(CTqData& value, int code) {
    value.SendData(&m_socket, code);
}

void TestClient::SendRequest(CTqData* tag, int code, CTqData* header, CTqData* data) {
    MakeRequest(tag, code, header, data)->SendData(&m_socket, 0);
}

// Send may take part of the bytes, so the loop advances by what each call accepted. An error ends
// it without failing the test.
void TestClient::SendRaw(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        int n = m_socket.Send(bytes.data() + sent, int(bytes.size() - sent), 0);
        if (n <= 0) return;
        sent += std::size_t(n);
    }
}

std::size_t TestClient::SendRawNow(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        int n = m_socket.Send(bytes.data() + sent, int(bytes.size() - sent), MSG_DONTWAIT);
        if (n <= 0) break;
        sent += std::size_t(n);
    }
    return sent;
}

DataPtr TestClient::ReadBounded(bool* timedOut) {
    DataPtr data(new CTqData());
    // Has to exist before the read blocks, and is asked for its result before its destructor joins
    // the thread.
    Watchdog watchdog(m_socket);
    data->ReadSomeData(&m_socket);
    *timedOut = watchdog.Fired();
    return data;
}

DataPtr TestClient::Read() {
    bool timedOut = false;
    DataPtr data = ReadBounded(&timedOut);
    EXPECT_FALSE(timedOut) << "no message within the time limit";
    return data;
}

bool TestClient::ReadsClosed() {
    bool timedOut = false;
    DataPtr data = ReadBounded(&timedOut);
    // Emptiness alone would not do, since a read that the watchdog cut off may come back empty
    // too.
    return !timedOut && data->IsEmpty();
}

DataPtr MakeRequest(CTqData* tag, int code, CTqData* header, CTqData* data) {
    CTqData command;
    command.AddDataToArray(0, code);
    command.AddDataToArray(1, header);
    command.AddDataToArray(2, data);
    DataPtr request(new CTqData());
    request->AddDataToArray(0, 0);
    request->AddDataToArray(1, tag);
    request->AddDataToArray(2, &command);
    return request;
}

std::string EnvelopeFrame(data_any* value, int code) {
    data_any* envelope = VxNewArray(3);
    VxAsArray(envelope)->slots[0] = VxFromInt(code);
    VxAsArray(envelope)->slots[1] = value;
    char* frame = nullptr;
    int size = VxEncodeMessage(envelope, 1, &frame);
    VxAsArray(envelope)->slots[1] = nullptr;
    VxTaskFreeData(envelope);
    std::string bytes(frame, std::size_t(size));
    VxFree(frame);
    return bytes;
}

DataPtr MakeTag(int number) {
    DataPtr tag(new CTqData());
    tag->AddDataToArray(0, 0);
    tag->AddDataToArray(1, number);
    return tag;
}

DataPtr MakeArrayOf(int count, int first) {
    DataPtr array(new CTqData());
    array->MakeArray(count);
    for (int i = 0; i < count; ++i) array->AddDataToArray(i, first + i);
    return array;
}

namespace {

// Appends to one string and recurses into arrays. Whatever passes none of the tests is treated as
// an array, so a new kind of value needs its own branch ahead of the last one.
void DescribeValue(data_any* value, std::string* out) {
    if (value == nullptr) {
        *out += "-";
    } else if (VxIsInt(value)) {
        *out += std::to_string(VxImmediateValue(value));
    } else if (VxIsDouble(value)) {
        char text[32];
        // %g keeps six significant digits and drops trailing zeros: 0.1234567 reads 0.123457, and
        // 2.0 reads 2, just as the integer does.
        std::snprintf(text, sizeof text, "%g", VxAsDouble(value)->value);
        *out += text;
    } else if (VxIsString(value)) {
        *out += "\"" + std::string(VxAsString(value)->text) + "\"";
    } else if (VxIsBinary(value)) {
        *out += "bin(" + std::to_string(VxAsBinary(value)->length) + ")";
    } else {
        *out += "[";
        for (int i = 0; i < VxArraySize(value); ++i) {
            if (i > 0) *out += ", ";
            DescribeValue(VxArrayElement(value, i), out);
        }
        *out += "]";
    }
}

}  // namespace

std::string Describe(CTqData& data) {
    std::string text;
    DescribeValue(data.GetOrnDataPtr(), &text);
    return text;
}

// Goes one level down at a time and gives up with null where a level is not an array. For [87,
// [87, [0, 5], result], -] it returns 5. A reply that really carries -1 looks the same as a
// missing number.
int ReplyNumber(CTqData& message) {
    data_any* envelope = message.GetOrnDataPtr();
    data_any* response = VxIsArray(envelope) ? VxArrayElement(envelope, 1) : nullptr;
    data_any* tag = VxIsArray(response) ? VxArrayElement(response, 1) : nullptr;
    data_any* number = VxIsArray(tag) ? VxArrayElement(tag, 1) : nullptr;
    return VxIsInt(number) ? VxImmediateValue(number) : -1;
}
