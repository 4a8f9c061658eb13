#include "wire/read_cursor.h"

#include <cstring>

namespace {

// Draws from a shared budget go in steps of at least this much, so that the
// decoders of many connections seldom meet on the shared counter.
constexpr std::int64_t kSharedDrawBytes = 64 * 1024;

}  // namespace

VxReadCursor VxMakeCursor(char* data, int length, const VxLimits& limits, CTqByteBudget* shared) {
    return VxReadCursor{0,      data, length, false, 0,    limits.maxDepth, limits.DecodedBudget(),
                        shared, 0,    0,      false, false};
}

int VxGetBytes(VxReadCursor* cursor, char* destination, int n) {
    const char* bytes = VxTakeBytes(cursor, n);
    if (bytes == nullptr) return 0;
    if (n > 0) std::memcpy(destination, bytes, std::size_t(n));
    return 1;
}

bool VxDrawShared(VxReadCursor* cursor, std::int64_t charge) {
    std::int64_t need = charge - cursor->sharedCredit;
    std::int64_t draw = need > kSharedDrawBytes ? need : kSharedDrawBytes;
    // Near the limit the step shrinks to what this block needs.
    if (!cursor->shared->TryTake(draw)) {
        draw = need;
        if (!cursor->shared->TryTake(draw)) {
            cursor->overShared = true;
            VxFail(cursor);
            return false;
        }
    }
    cursor->sharedCredit += draw;
    cursor->sharedDrawn += draw;
    return true;
}

std::int64_t VxSettleShared(VxReadCursor* cursor) {
    if (cursor->shared == nullptr) return 0;
    cursor->shared->Give(cursor->sharedCredit);
    std::int64_t spent = cursor->sharedDrawn - cursor->sharedCredit;
    cursor->sharedCredit = 0;
    cursor->sharedDrawn = spent;
    return spent;
}
