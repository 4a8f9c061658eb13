// Checks that stay on in every build of the fuzz targets and their replay.
#ifndef TARQUEN_FUZZ_FUZZ_CHECK_H
#define TARQUEN_FUZZ_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

#include "value/value.h"
#include "wire/limits.h"

#define FUZZ_CHECK(condition, ...)                                                             \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::fprintf(stderr, __VA_ARGS__);                                                 \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

// Small limits, so that each input runs fast and a budget break is reachable.
inline VxLimits FuzzLimits() {
    VxLimits limits;
    limits.maxDecodedBytes = 1 << 20;
    limits.maxDepth = 64;
    return limits;
}

// The arrays nested in value at its deepest: 0 for a scalar, 1 for [1].
inline int NestingDepth(data_any* value) {
    if (!VxIsArray(value)) return 0;
    int deepest = 0;
    for (int i = 0; i < VxArraySize(value); ++i) {
        int depth = NestingDepth(VxArrayElement(value, i));
        if (depth > deepest) deepest = depth;
    }
    return deepest + 1;
}

#endif
