// The messages a client exchanges with a listener:
//   hello     [client number, client name], sent with the client number as its
//             message code, so that the listener receives it whole
//   request   [0, reply tag, [command code, command header, command data]],
//             sent with message code 0, so that the listener receives it alone
//   response  [87, reply tag, result], sent with code 87, so that it arrives
//             whole in its envelope: [87, [87, reply tag, result], empty]
// The tools use the reply tag [0, sequence]; the listener copies the sequence
// into element 4 of the command header.
#ifndef TARQUEN_TOOLS_CLIENT_MESSAGES_H
#define TARQUEN_TOOLS_CLIENT_MESSAGES_H

#include "tarquen/tq_data.h"

constexpr int kResponseCode = 87;

// The most that a request with an empty header adds to its command data, a
// binary, in a frame's payload: the compact form of [0, request, empty]
// around [0, [0, sequence], [code, header, data]] takes 44 bytes besides the
// binary's own (the sequence and the code at most 13 each, the binary's tag
// and lengths 9); rounded up.
constexpr int kRequestOverheadBytes = 64;

// A hello's client number travels as a message code: 0 would deliver the name
// alone, and a code outside -536870912..536870911 travels as a double, of
// which the listener sees only the code.
bool IsValidClientNumber(long long number);

// Builds the request with reply tag [0, sequence] into *request. header and
// data are copied; an empty object leaves its element empty.
void MakeRequest(int sequence, int commandCode, CTqData& header, CTqData& data, CTqData* request);

// Reads element 1 of a reply tag [0, sequence] into *sequence; false when
// replyTag is not an array or that element is not an integer.
bool ReplyTagSequence(CTqData& replyTag, int* sequence);

// Takes a received envelope apart. Returns true and fills *sequence (element 1
// of the reply tag) and *result when received is [87, [87, tag, result], empty];
// false for anything else.
bool UnpackResponse(CTqData& received, int* sequence, CTqData* result);

#endif
