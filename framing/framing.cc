#include "framing/framing.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/socket_internal.h"
#include "value/allocator.h"
#include "wire/decoder.h"
#include "wire/encoder.h"
#include "wire/read_cursor.h"

namespace {

constexpr int kLengthPrefixBytes = kTqFramePrefixBytes;
// A payload buffer starts this large (or as large as the payload) and doubles
// each time the bytes that came have filled it.
constexpr int kFirstPayloadStep = 64 * 1024;

using Clock = std::chrono::steady_clock;

int PayloadLength(const unsigned char* prefix) {
    std::uint32_t length = std::uint32_t(prefix[0]) << 24 | std::uint32_t(prefix[1]) << 16 |
                           std::uint32_t(prefix[2]) << 8 | std::uint32_t(prefix[3]);
    return static_cast<std::int32_t>(length);
}

// The end of the time a frame may take; none when milliseconds is 0.
class CFrameDeadline {
  public:
    explicit CFrameDeadline(int milliseconds)
        : m_limited(milliseconds > 0),
          m_at(Clock::now() + std::chrono::milliseconds(milliseconds)) {}
    // Milliseconds left (at least 0), or -1 without a deadline.
    int Left() const {
        if (!m_limited) return -1;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(m_at - Clock::now()).count();
        return left > 0 ? int(left) : 0;
    }

  private:
    bool m_limited;
    Clock::time_point m_at;
};

// ReceiveAtLeastWith that gives up with ETIMEDOUT once the deadline has
// passed.
int ReceiveAtLeastBy(CBasicSocket* socket, int least, int room, char* buffer,
                     const CFrameDeadline& deadline, int* error) {
    auto receive = [socket, &deadline](char* at, int length, int* code) {
        int left = deadline.Left();
        if (left >= 0) {
            int ready = TqAwaitReadable(socket, left);
            if (ready != 0) {
                *code = ready;
                return -1;
            }
        }
        // Under a deadline the receive must not wait: over TLS a record may
        // have come only in part (EAGAIN, and the wait above again).
        int received = socket->Receive(at, length, left >= 0 ? MSG_DONTWAIT : 0);
        if (received < 0) {
            int last = socket->GetLastError();
            *code = TqSocketIsOpen(socket) ? last : ESHUTDOWN;
        }
        return received;
    };
    return ReceiveAtLeastWith(receive, least, room, buffer, error);
}

void ReceiveBy(CBasicSocket* socket, int count, char* buffer, const CFrameDeadline& deadline,
               int* error) {
    ReceiveAtLeastBy(socket, count, count, buffer, deadline, error);
}

// Makes at least least bytes of the read-ahead ready to read, receiving as
// many more as it has room for. REQUIRES: least <= TqReadAhead::kCapacity.
void FillReadAhead(CBasicSocket* socket, TqReadAhead* ahead, int least,
                   const CFrameDeadline& deadline, int* error) {
    *error = 0;
    int buffered = ahead->Buffered();
    if (buffered >= least) return;
    if (ahead->start + least > TqReadAhead::kCapacity) {
        std::memmove(ahead->bytes, ahead->bytes + ahead->start, std::size_t(buffered));
        ahead->start = 0;
        ahead->end = buffered;
    }
    ahead->end += ReceiveAtLeastBy(socket, least - buffered, TqReadAhead::kCapacity - ahead->end,
                                   ahead->bytes + ahead->end, deadline, error);
}

// Moves up to count read-ahead bytes to buffer; returns how many it moved.
int TakeReadAhead(TqReadAhead* ahead, char* buffer, int count) {
    if (ahead == nullptr) return 0;
    int taken = std::min(count, ahead->Buffered());
    std::memcpy(buffer, ahead->bytes + ahead->start, std::size_t(taken));
    ahead->start += taken;
    return taken;
}

// A payload buffer that grows as its bytes arrive, each step taken from a
// budget first when there is one. Its memory is the C library's, so a failed
// allocation ends the read instead of the process.
class CPayloadBuffer {
  public:
    explicit CPayloadBuffer(CTqByteBudget* budget) : m_budget(budget) {}
    ~CPayloadBuffer() {
        std::free(m_bytes);
        if (m_budget != nullptr) m_budget->Give(m_capacity);
    }
    CPayloadBuffer(const CPayloadBuffer&) = delete;
    CPayloadBuffer& operator=(const CPayloadBuffer&) = delete;

    char* Bytes() { return m_bytes; }
    int Capacity() const { return m_capacity; }

    // Returns 0, ENOBUFS when the budget refuses the step, ENOMEM when the
    // memory cannot be had; the buffer is then as it was.
    int GrowTo(int capacity) {
        std::int64_t step = std::int64_t(capacity) - m_capacity;
        if (m_budget != nullptr && !m_budget->TryTake(step)) return ENOBUFS;
        auto* grown = static_cast<char*>(std::realloc(m_bytes, std::size_t(capacity)));
        if (grown == nullptr) {
            if (m_budget != nullptr) m_budget->Give(step);
            return ENOMEM;
        }
        m_bytes = grown;
        m_capacity = capacity;
        return 0;
    }

  private:
    CTqByteBudget* const m_budget;
    char* m_bytes = nullptr;
    int m_capacity = 0;
};

// Receives length payload bytes into buffer, growing it step by step; the
// read-ahead's bytes, if any, come first.
void ReceivePayload(CBasicSocket* socket, int length, TqReadAhead* ahead, CPayloadBuffer* buffer,
                    const CFrameDeadline& deadline, int* error) {
    int received = 0;
    while (received < length) {
        int doubled = buffer->Capacity() > length / 2 ? length : 2 * buffer->Capacity();
        int next = doubled > kFirstPayloadStep ? doubled : std::min(length, kFirstPayloadStep);
        *error = buffer->GrowTo(next);
        if (*error != 0) return;
        received += TakeReadAhead(ahead, buffer->Bytes() + received, next - received);
        if (received < next) {
            ReceiveBy(socket, next - received, buffer->Bytes() + received, deadline, error);
            if (*error != 0) return;
        }
        received = next;
    }
}

// The length prefix of the next frame, from the read-ahead when there is one.
void ReceivePrefix(CBasicSocket* socket, TqReadAhead* ahead, unsigned char* prefix,
                   const CFrameDeadline& deadline, int* error) {
    if (ahead == nullptr) {
        ReceiveBy(socket, kLengthPrefixBytes, reinterpret_cast<char*>(prefix), deadline, error);
        return;
    }
    FillReadAhead(socket, ahead, kLengthPrefixBytes, deadline, error);
    if (*error == 0) TakeReadAhead(ahead, reinterpret_cast<char*>(prefix), kLengthPrefixBytes);
}

data_any* DecodePayload(char* bytes, int length, const TqReadPolicy& policy, int* error,
                        std::int64_t* heldBytes) {
    VxReadCursor cursor = VxMakeCursor(bytes, length, policy.limits, policy.budget);
    data_any* value = VxDecodeValue(&cursor);
    std::int64_t held = VxSettleShared(&cursor);
    if (cursor.failed) {
        if (policy.budget != nullptr) policy.budget->Give(held);
        *error = cursor.overShared ? ENOBUFS : cursor.outOfMemory ? ENOMEM : EBADMSG;
        return nullptr;
    }
    *heldBytes = held;
    return value;
}

data_any* ReadFrame(CBasicSocket* socket, const TqReadPolicy& policy, int* error,
                    std::int64_t* heldBytes, std::int64_t* announced = nullptr) {
    *heldBytes = 0;
    CFrameDeadline deadline(policy.frameMilliseconds);
    TqReadAhead* ahead = policy.readAhead;
    unsigned char prefix[kLengthPrefixBytes];
    ReceivePrefix(socket, ahead, prefix, deadline, error);
    if (*error != 0) return nullptr;
    int length = PayloadLength(prefix);
    // The prefix as the unsigned count a peer meant, also when the limit
    // refuses it.
    if (announced != nullptr) *announced = std::int64_t(std::uint32_t(length));
    if (length < 0 || length > policy.limits.maxPayloadBytes) {
        *error = EMSGSIZE;
        return nullptr;
    }
    if (length == 0) {
        *error = ESHUTDOWN;  // a frame of length 0 reads as a closed connection
        return nullptr;
    }
    if (ahead != nullptr && length <= TqReadAhead::kCapacity) {
        // Decoded where it lies: the read-ahead is the connection's own, not
        // drawn from the budget.
        FillReadAhead(socket, ahead, length, deadline, error);
        if (*error != 0) return nullptr;
        char* payload = ahead->bytes + ahead->start;
        ahead->start += length;
        return DecodePayload(payload, length, policy, error, heldBytes);
    }
    CPayloadBuffer payload(policy.budget);
    ReceivePayload(socket, length, ahead, &payload, deadline, error);
    if (*error != 0) return nullptr;
    return DecodePayload(payload.Bytes(), length, policy, error, heldBytes);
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

// The frame of [code, value, empty] in *frame (the caller releases it with
// VxFree) and its size; tolerant gives -1 when memory runs out instead of
// ending the process.
int EncodeEnvelope(data_any* value, int code, bool tolerant, char** frame) {
    data_any* envelope = tolerant ? VxTryNewArray(3) : VxNewArray(3);
    data_any* codeValue = tolerant ? VxTryFromInt(code) : VxFromInt(code);
    if (envelope == nullptr || codeValue == nullptr) {
        VxFreeBlock(envelope);
        VxFreeBlock(codeValue);
        return -1;
    }
    // Slot 1 borrows the value for the encoding and gives it back before the
    // envelope is released.
    VxAsArray(envelope)->slots[0] = codeValue;
    VxAsArray(envelope)->slots[1] = value;
    int size =
        tolerant ? VxTryEncodeMessage(envelope, 1, frame) : VxEncodeMessage(envelope, 1, frame);
    VxAsArray(envelope)->slots[1] = nullptr;
    VxTaskFreeData(envelope);
    return size;
}

// The frame is charged to budget until it has gone out: a server's socket
// may queue it for a while.
int SendFrame(CBasicSocket* socket, char* frame, int size, CTqByteBudget* budget) {
    if (budget != nullptr) budget->Take(size);
    return TqSendOwned(socket, frame, size, VxFree, CTqBudgetHold(budget, size));
}

}  // namespace

void ReceiveExactly(CBasicSocket* socket, int count, char* buffer, int* error) {
    ReceiveBy(socket, count, buffer, CFrameDeadline(0), error);
}

data_any* ReadMessage(CBasicSocket* socket, int* error, const VxLimits& limits) {
    TqReadPolicy policy;
    policy.limits = limits;
    std::int64_t held = 0;
    return ReadFrame(socket, policy, error, &held);
}

data_any* TqReadDelivered(CBasicSocket* socket, int* error, const VxLimits& limits) {
    return Delivered(ReadMessage(socket, error, limits));
}

data_any* TqReadDeliveredWithin(CBasicSocket* socket, const TqReadPolicy& policy, int* error,
                                std::int64_t* heldBytes, std::int64_t* announced) {
    return Delivered(ReadFrame(socket, policy, error, heldBytes, announced));
}

int TqSendValue(CBasicSocket* socket, data_any* value, int code, CTqByteBudget* budget) {
    char* frame = nullptr;
    int size = EncodeEnvelope(value, code, false, &frame);
    return SendFrame(socket, frame, size, budget);
}

int TqTrySendValue(CBasicSocket* socket, data_any* value, int code, CTqByteBudget* budget,
                   int* frameBytes) {
    char* frame = nullptr;
    int size = EncodeEnvelope(value, code, true, &frame);
    if (frameBytes != nullptr) *frameBytes = size < 0 ? 0 : size;
    if (size < 0) return ENOMEM;
    return SendFrame(socket, frame, size, budget);
}
