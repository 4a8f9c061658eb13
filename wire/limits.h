// Limits on what a peer may send. Defaults are safe for a server that talks
// to untrusted clients; a listener may set its own.
#ifndef TARQUEN_WIRE_LIMITS_H
#define TARQUEN_WIRE_LIMITS_H

#include <cstdint>

#include "value/value.h"

// Decoded bytes one payload byte may stand for by default. Trees without
// runs of empty slots take at most 16 (a one-byte element is a slot and at
// most an 8-byte block), so a frame at the limit always decodes; runs of
// empty slots take up to 1024, and only they meet the budget.
constexpr std::int64_t VxDecodedBytesPerPayloadByte = 16;

struct VxLimits {
    // Largest frame payload a read accepts; a longer or negative length ends
    // the read before anything is allocated.
    int maxPayloadBytes = 64 * 1024 * 1024;
    // Largest total size of the blocks that decoding one message may build;
    // 0 stands for VxDecodedBytesPerPayloadByte times maxPayloadBytes.
    std::int64_t maxDecodedBytes = 0;
    // Deepest nesting of arrays in one message.
    int maxDepth = VxMaxDepth;

    std::int64_t DecodedBudget() const {
        return maxDecodedBytes > 0 ? maxDecodedBytes
                                   : VxDecodedBytesPerPayloadByte * std::int64_t(maxPayloadBytes);
    }
};

#endif
