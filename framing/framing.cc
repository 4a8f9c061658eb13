#include "framing/framing.h"

#include <cstdint>

#include "net/socket_access.h"
#include "value/allocator.h"
#include "wire/decoder.h"
#include "wire/encoder.h"

namespace {

constexpr int kLengthPrefixBytes = 4;

bool IsRetryableSendError(int code) {
    return code == EWOULDBLOCK || code == EAGAIN || code == EINTR;
}

// Sends the frame's bytes with as many send calls as the socket takes. Errors
// other than would-block and interrupted, a send of 0 and a closed socket end
// it; the peer then sees a truncated frame.
void SendFrame(CBasicSocket* socket, const char* frame, int size) {
    std::lock_guard<std::mutex> wholeFrame(CTqSocketAccess::FrameLock(*socket));
    int sent = 0;
    while (sent < size) {
        int result = socket->Send(frame + sent, size - sent, 0);
        if (result > 0) {
            sent += result;
            continue;
        }
        if (result == 0) return;
        int code = socket->GetLastError();
        if (!IsRetryableSendError(code) || !CTqSocketAccess::IsOpen(*socket)) return;
    }
}

int PayloadLength(const unsigned char* prefix) {
    std::uint32_t length = std::uint32_t(prefix[0]) << 24 | std::uint32_t(prefix[1]) << 16 |
                           std::uint32_t(prefix[2]) << 8 | std::uint32_t(prefix[3]);
    return static_cast<std::int32_t>(length);
}

// Removes slot index from the message, releases the rest of it and returns
// what the slot held.
data_any* TakeSlot(data_any* message, int index) {
    data_any* value = VxArrayElement(message, index);
    if (index < VxArraySize(message)) VxAsArray(message)->slots[index] = nullptr;
    VxTaskFreeData(message);
    return value;
}

data_any* Delivered(data_any* message) {
    if (!VxIsArray(message)) return message;
    data_any* code = VxArrayElement(message, 0);
    if (!VxIsImmediate(code)) return TakeSlot(message, 0);
    if (VxImmediateValue(code) != 0) return message;
    return TakeSlot(message, 1);
}

}  // namespace

void ReceiveExactly(CBasicSocket* socket, int count, char* buffer, int* error) {
    auto receive = [socket](char* at, int length, int* code) {
        int received = socket->Receive(at, length, 0);
        if (received < 0) {
            int last = socket->GetLastError();
            *code = CTqSocketAccess::IsOpen(*socket) ? last : ESHUTDOWN;
        }
        return received;
    };
    ReceiveExactlyWith(receive, count, buffer, error);
}

data_any* ReadMessage(CBasicSocket* socket, int* error, const VxLimits& limits) {
    unsigned char prefix[kLengthPrefixBytes];
    ReceiveExactly(socket, kLengthPrefixBytes, reinterpret_cast<char*>(prefix), error);
    if (*error != 0) return nullptr;
    int length = PayloadLength(prefix);
    if (length < 0 || length > limits.maxPayloadBytes) {
        *error = EMSGSIZE;
        return nullptr;
    }
    // The receive of a zero-length payload fails as a closed connection does.
    char* payload = static_cast<char*>(VxMalloc(length));
    ReceiveExactly(socket, length, payload, error);
    data_any* value = *error == 0 ? VxDecodeMessage(payload, length, limits) : nullptr;
    VxFree(payload);
    return value;
}

void TqReadSomeData(CTqData* data, CBasicSocket* socket, const VxLimits& limits) {
    data->Empty();
    int error = 0;
    data->Adopt(Delivered(ReadMessage(socket, &error, limits)));
}

void CTqData::ReadSomeData(CBasicSocket* socket) {
    TqReadSomeData(this, socket, VxLimits());
}

int CTqData::SendData(CBasicSocket* socket, int code) {
    // Slot 1 borrows the object's value for the encoding and gives it back
    // before the envelope is released.
    data_any* envelope = VxNewArray(3);
    VxAsArray(envelope)->slots[0] = VxFromInt(code);
    VxAsArray(envelope)->slots[1] = m_data;
    char* frame = nullptr;
    int size = VxEncodeMessage(envelope, 1, &frame);
    VxAsArray(envelope)->slots[1] = nullptr;
    VxTaskFreeData(envelope);
    SendFrame(socket, frame, size);
    VxFree(frame);
    return 1;
}
