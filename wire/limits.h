// Limits on what a peer may send. Defaults are safe for a server that talks
// to untrusted clients; a listener may set its own.
#ifndef TARQUEN_WIRE_LIMITS_H
#define TARQUEN_WIRE_LIMITS_H

#include <cstdint>

#include "value/value.h"

struct VxLimits {
    // Largest frame payload a read accepts; a longer or negative length ends
    // the read before anything is allocated.
    int maxPayloadBytes = 64 * 1024 * 1024;
    // Largest total size of the blocks that decoding one message may build.
    std::int64_t maxDecodedBytes = std::int64_t(256) * 1024 * 1024;
    // Deepest nesting of arrays in one message.
    int maxDepth = VxMaxDepth;
};

#endif
