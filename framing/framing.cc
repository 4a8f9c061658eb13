#include "framing/framing.h"

#include <cstdint>

#include "net/socket_internal.h"
#include "value/allocator.h"
#include "wire/decoder.h"
#include "wire/encoder.h"

namespace {

constexpr int kLengthPrefixBytes = 4;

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
            *code = TqSocketIsOpen(socket) ? last : ESHUTDOWN;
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

data_any* TqReadDelivered(CBasicSocket* socket, int* error, const VxLimits& limits) {
    return Delivered(ReadMessage(socket, error, limits));
}

int TqSendValue(CBasicSocket* socket, data_any* value, int code) {
    // Slot 1 borrows the value for the encoding and gives it back before the
    // envelope is released.
    data_any* envelope = VxNewArray(3);
    VxAsArray(envelope)->slots[0] = VxFromInt(code);
    VxAsArray(envelope)->slots[1] = value;
    char* frame = nullptr;
    int size = VxEncodeMessage(envelope, 1, &frame);
    VxAsArray(envelope)->slots[1] = nullptr;
    VxTaskFreeData(envelope);
    int error = TqSendWhole(socket, frame, size);
    VxFree(frame);
    return error;
}
