// The decoder's cursor over one payload and the readers that take fields from
// it. A reader never reads past end: when the field does not fit it sets
// failed, leaves the position where it was and reports the failure; once
// failed, every later read fails too. A cursor belongs to one thread.
#ifndef TARQUEN_WIRE_READ_CURSOR_H
#define TARQUEN_WIRE_READ_CURSOR_H

#include <cstdint>

#include "base/byte_budget.h"
#include "wire/limits.h"

struct VxReadCursor {
    int position;  // offset of the next byte to read
    char* data;    // the payload, lent; decoding writes run counts into it
    int end;       // the payload's length
    bool failed;   // a read did not fit, or a limit was broken
    // Limits of the message being decoded.
    int depth;                 // arrays open around the position
    int maxDepth;              // deepest nesting allowed
    std::int64_t budgetBytes;  // block bytes the rest of the message may build
    // A budget shared with other decodes (a server's), or null. Blocks are
    // charged to it with VxBlockOverheadBytes each, drawn in steps.
    CTqByteBudget* shared;
    std::int64_t sharedCredit;  // drawn from shared and not yet charged
    std::int64_t sharedDrawn;   // drawn from shared in all
    bool overShared;            // failed because shared had no more to give
    bool outOfMemory;           // failed because a block could not be had
};

// What a block costs in memory beyond the bytes the decoder counts for it
// (the allocator's header and rounding), as a shared budget charges it.
constexpr std::int64_t VxBlockOverheadBytes = 16;

// A cursor at the start of length bytes of payload, with the limits' depth and
// decoded-size budget, drawing from shared when it is not null.
// REQUIRES: length >= 0; data lives as long as the cursor; shared outlives it.
VxReadCursor VxMakeCursor(char* data, int length, const VxLimits& limits,
                          CTqByteBudget* shared = nullptr);

inline int VxBytesLeft(const VxReadCursor* cursor) {
    return cursor->end - cursor->position;
}

// Marks the cursor failed and returns 0, so that readers can end with it.
inline int VxFail(VxReadCursor* cursor) {
    cursor->failed = true;
    return 0;
}

// Marks the cursor failed for want of memory and returns 0.
inline int VxFailForMemory(VxReadCursor* cursor) {
    cursor->outOfMemory = true;
    return VxFail(cursor);
}

// The readers below take their field at *at and move *at past it: a position
// that the caller may keep apart from the cursor's own (the decoder's array
// loop keeps it in a register). The forms without "At" read at the cursor's
// position and advance it.

// The byte at *at, 0 to 255, and advances by 1; -1 (and failed) at the end.
inline int VxGetByteAt(VxReadCursor* cursor, int* at) {
    if (cursor->failed || *at >= cursor->end) {
        cursor->failed = true;
        return -1;
    }
    return static_cast<unsigned char>(cursor->data[(*at)++]);
}
inline int VxGetByte(VxReadCursor* cursor) {
    return VxGetByteAt(cursor, &cursor->position);
}

// Takes the next n bytes in place: returns their address (lent, inside the
// payload) and advances past them, or null (failed) when n is negative or more
// than the bytes left.
inline const char* VxTakeBytesAt(VxReadCursor* cursor, int* at, int n) {
    if (cursor->failed || n < 0 || n > cursor->end - *at) {
        cursor->failed = true;
        return nullptr;
    }
    const char* bytes = cursor->data + *at;
    *at += n;
    return bytes;
}
inline const char* VxTakeBytes(VxReadCursor* cursor, int n) {
    return VxTakeBytesAt(cursor, &cursor->position, n);
}

// Reads a big-endian 32-bit integer into *out and advances by 4. Returns 1, or
// 0 (failed, *out untouched) when fewer than 4 bytes are left.
inline int VxGetInt32At(VxReadCursor* cursor, int* at, int* out) {
    const auto* p = reinterpret_cast<const unsigned char*>(VxTakeBytesAt(cursor, at, 4));
    if (p == nullptr) return 0;
    *out = int(std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
               std::uint32_t(p[3]));
    return 1;
}
inline int VxGetInt32(VxReadCursor* cursor, int* out) {
    return VxGetInt32At(cursor, &cursor->position, out);
}

// Copies n bytes to destination and advances by n. Returns 1, or 0 (failed,
// nothing copied) when n is negative or more than the bytes left.
int VxGetBytes(VxReadCursor* cursor, char* destination, int n);

// Draws from cursor->shared until its credit covers charge; fails the cursor
// (with overShared) when the shared budget cannot give that much.
bool VxDrawShared(VxReadCursor* cursor, std::int64_t charge);

// Takes bytes of the message's budget, and of the shared budget if any,
// before a block of that size is made. Returns false, with the cursor failed,
// when either budget is short; then nothing is taken.
inline bool VxSpendBudget(VxReadCursor* cursor, std::int64_t bytes) {
    if (bytes > cursor->budgetBytes) {
        VxFail(cursor);
        return false;
    }
    if (cursor->shared != nullptr) {
        std::int64_t charge = bytes + VxBlockOverheadBytes;
        if (charge > cursor->sharedCredit && !VxDrawShared(cursor, charge)) return false;
        cursor->sharedCredit -= charge;
    }
    cursor->budgetBytes -= bytes;
    return true;
}

// After decoding: gives back to the shared budget what was drawn and not
// charged, and returns what the decoded blocks hold of it (0 without a shared
// budget). The caller gives that back when it releases the tree, or at once
// when decoding failed (the tree is gone then).
std::int64_t VxSettleShared(VxReadCursor* cursor);

#endif
