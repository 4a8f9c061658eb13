#include "framing/framing.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "framing/frame_parts.h"
#include "net/socket_internal.h"
#include "value/allocator.h"
#include "wire/encoder.h"

namespace {

constexpr int kLengthPrefixBytes = kTqFramePrefixBytes;

using Clock = std::chrono::steady_clock;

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
        int received = socket->Receive(at, length, 0);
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

// Receives length payload bytes into buffer, growing it step by step; the
// read-ahead's bytes, if any, come first.
void ReceivePayload(CBasicSocket* socket, int length, TqReadAhead* ahead, CTqPayloadBuffer* buffer,
                    const CFrameDeadline& deadline, int* error) {
    int received = 0;
    while (received < length) {
        int next = buffer->NextStep(length);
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

data_any* ReadFrame(CBasicSocket* socket, const TqReadPolicy& policy, int* error,
                    std::int64_t* heldBytes, std::int64_t* announced = nullptr) {
    *heldBytes = 0;
    CFrameDeadline deadline(policy.frameMilliseconds);
    TqReadAhead* ahead = policy.readAhead;
    unsigned char prefix[kLengthPrefixBytes];
    ReceivePrefix(socket, ahead, prefix, deadline, error);
    if (*error != 0) return nullptr;
    int length = TqFramePayloadLength(prefix);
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
        return TqDecodeFramePayload(payload, length, policy, error, heldBytes);
    }
    CTqPayloadBuffer payload(policy.budget);
    ReceivePayload(socket, length, ahead, &payload, deadline, error);
    if (*error != 0) return nullptr;
    return TqDecodeFramePayload(payload.Bytes(), length, policy, error, heldBytes);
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
    return TqDeliveredPart(ReadMessage(socket, error, limits));
}

data_any* TqReadDeliveredWithin(CBasicSocket* socket, const TqReadPolicy& policy, int* error,
                                std::int64_t* heldBytes, std::int64_t* announced) {
    return TqDeliveredPart(ReadFrame(socket, policy, error, heldBytes, announced));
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
