// Message framing: values on a TCP connection. A frame is a 4-byte big-endian
// payload length L and L payload bytes holding one value's wire form. A
// message is sent as the envelope [code, value, empty] in the compact form
// (TqSendValue); reading delivers from the envelope by its code
// (TqReadDelivered). CTqData::SendData and ReadSomeData are made of these.
//
// Threads: any number of threads may send on one socket at once; each frame
// goes out whole before another starts. One thread at a time reads a socket.
#ifndef TARQUEN_FRAMING_FRAMING_H
#define TARQUEN_FRAMING_FRAMING_H

#include <cerrno>
#include <cstdint>

#include "base/byte_budget.h"
#include "tarquen/basic_socket.h"
#include "value/value.h"
#include "wire/limits.h"

// The length before every frame's payload.
constexpr int kTqFramePrefixBytes = 4;

// Interrupted receives that one ReceiveExactly tolerates; the next one ends it.
constexpr int TqMaxInterruptions = 5;

// Receives at least least and at most room bytes into buffer through
// receive, a callable int receive(char* at, int length, int* error) that makes
// one receive call and returns the bytes received (> 0), or 0 / -1 with
// *error set to the error code (0 when the peer closed in order or nothing was
// reported). Returns the bytes received. *error is 0 on success, else:
//   EWOULDBLOCK/EAGAIN     retried at once, without limit;
//   EINTR                  retried, but the sixth within one call (progress
//                          does not reset the count) ends it with ESHUTDOWN;
//   0 (closed)             ESHUTDOWN; so does a least of 0;
//   any other code         that code.
// REQUIRES: 0 <= least <= room; buffer holds room bytes.
template <typename Receive>
int ReceiveAtLeastWith(Receive&& receive, int least, int room, char* buffer, int* error) {
    *error = 0;
    if (least <= 0) {
        *error = ESHUTDOWN;
        return 0;
    }
    int total = 0;
    int interruptions = 0;
    while (total < least) {
        int code = 0;
        int received = receive(buffer + total, room - total, &code);
        if (received > 0) {
            total += received;
        } else if (code == EWOULDBLOCK || code == EAGAIN) {
            continue;
        } else if (code == EINTR) {
            if (++interruptions > TqMaxInterruptions) {
                *error = ESHUTDOWN;
                return total;
            }
        } else {
            *error = code == 0 ? ESHUTDOWN : code;
            return total;
        }
    }
    return total;
}

// Receives exactly count bytes into buffer through receive, with the rules of
// ReceiveAtLeastWith. REQUIRES: count >= 0; buffer holds count bytes.
template <typename Receive>
void ReceiveExactlyWith(Receive&& receive, int count, char* buffer, int* error) {
    ReceiveAtLeastWith(receive, count, count, buffer, error);
}

// ReceiveExactlyWith over socket->Receive. A closed socket is never retried:
// its failure reads as ESHUTDOWN, whatever errno the thread last had.
// REQUIRES: socket not null. Thread rule: one reader per socket.
void ReceiveExactly(CBasicSocket* socket, int count, char* buffer, int* error);

// Reads one frame and decodes its payload within limits. The payload buffer
// grows as the bytes arrive (64 KiB first, then doubling up to the announced
// length), so an announced length is never allocated before its bytes come.
// Returns the value (the caller owns it), or the empty value with *error set
// when the read failed: ESHUTDOWN when the peer closed (also mid-frame) or
// sent a frame of length 0, EMSGSIZE for a negative length or one above
// limits.maxPayloadBytes, EBADMSG for a payload that does not decode within
// limits, ENOMEM when the buffer or a block of the tree could not be had
// (exhausted memory never ends the process here), else the receive's own
// code. A payload that decodes to the empty value gives it with *error 0.
// REQUIRES: socket, error not null.
data_any* ReadMessage(CBasicSocket* socket, int* error, const VxLimits& limits = VxLimits());

// Reads one message with ReadMessage and returns what it delivers (the
// caller owns it):
//   an array whose slot 0 is a non-zero immediate integer: the whole array;
//   an array whose slot 0 is the immediate integer 0: its slot 1;
//   any other array: its slot 0 (so a code outside the immediate range
//   delivers the code itself);
//   a value that is not an array (a peer that sends bare values): the value;
//   nothing read: the empty value, with *error set as ReadMessage sets it.
// Slots not delivered are released. The empty value means the connection is
// over, or the delivered value was itself empty. REQUIRES: socket, error not
// null.
data_any* TqReadDelivered(CBasicSocket* socket, int* error, const VxLimits& limits);

// What a reader took from its socket beyond the frames it has read, kept for
// its next read of the same socket: so the length of a frame and a small
// payload come with one receive call, and a frame that is there whole needs
// none. A frame that fits is decoded where it lies. One per socket, used by
// its one reader; it starts empty.
struct TqReadAhead {
    static constexpr int kCapacity = 1024;

    int Buffered() const { return end - start; }

    int start = 0;  // the first byte not yet read
    int end = 0;    // one past the last byte received
    char bytes[kCapacity];
};

// How a server reads its clients, beyond the codec's limits.
struct TqReadPolicy {
    VxLimits limits;
    // Shared by every read of the server: the payload buffer's steps and the
    // decoded blocks are taken from it before they are made. Null: no bound.
    CTqByteBudget* budget = nullptr;
    // Time one frame may take from the start of the read; 0: no limit.
    int frameMilliseconds = 0;
    // The socket's read-ahead; null: every receive takes only the bytes of the
    // frame being read.
    TqReadAhead* readAhead = nullptr;
};

// Reads one message as TqReadDelivered does, keeping to policy: a buffer step
// or a block that the budget refuses ends the read with ENOBUFS, and a frame
// not complete within policy.frameMilliseconds ends it with ETIMEDOUT.
// *heldBytes is what the delivered value holds of the budget (0 on failure,
// when everything was given back); the caller gives it back when it releases
// the value. *announced, when not null, is the length the frame announced
// (for a frame refused with EMSGSIZE, what it asked for). REQUIRES: socket,
// error, heldBytes not null.
data_any* TqReadDeliveredWithin(CBasicSocket* socket, const TqReadPolicy& policy, int* error,
                                std::int64_t* heldBytes, std::int64_t* announced = nullptr);

// Sends the envelope [code, value, empty] as one frame (see TqSendOwned: the
// frames of several threads never interleave, and a server's socket queues
// what the peer does not take at once instead of waiting). value is only read
// and must not change meanwhile. The encoded frame is charged to budget, if
// given, until it has gone out (whatever the limit: it exists already).
// Returns 0, or the error that ended the send (the peer then sees a
// truncated frame, or nothing of it). Exhausted memory ends the process, as
// every value allocation does. REQUIRES: socket not null.
int TqSendValue(CBasicSocket* socket, data_any* value, int code, CTqByteBudget* budget = nullptr);

// TqSendValue for a server, which must outlive a shortage: a frame that
// cannot be made for want of memory (or that would pass 2^31 - 1 bytes) is
// not sent, and the result is ENOMEM. *frameBytes, when not null, is the
// frame's size (0 when it could not be made).
int TqTrySendValue(CBasicSocket* socket, data_any* value, int code, CTqByteBudget* budget,
                   int* frameBytes = nullptr);

#endif
