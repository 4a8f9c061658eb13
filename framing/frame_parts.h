// What the framing's readers share: a frame's length prefix, the payload
// buffer that grows as bytes arrive, the decoding of a payload within a
// read's policy, and what a message delivers. Inside the framing only.
#ifndef TARQUEN_FRAMING_FRAME_PARTS_H
#define TARQUEN_FRAMING_FRAME_PARTS_H

#include <cstdint>

#include "base/byte_budget.h"
#include "framing/framing.h"
#include "value/value.h"

// The 4-byte big-endian prefix as the signed length the reader checks.
int TqFramePayloadLength(const unsigned char* prefix);

// A payload buffer that grows as its bytes arrive, each step taken from a
// budget first when there is one. Its memory is the C library's, so a failed
// allocation ends the read instead of the process.
class CTqPayloadBuffer {
  public:
    explicit CTqPayloadBuffer(CTqByteBudget* budget) : m_budget(budget) {}
    ~CTqPayloadBuffer();
    CTqPayloadBuffer(const CTqPayloadBuffer&) = delete;
    CTqPayloadBuffer& operator=(const CTqPayloadBuffer&) = delete;

    char* Bytes() { return m_bytes; }
    int Capacity() const { return m_capacity; }

    // Returns 0, ENOBUFS when the budget refuses the step, ENOMEM when the
    // memory cannot be had; the buffer is then as it was.
    int GrowTo(int capacity);
    // The next step for a payload of length of which the buffer holds all it
    // can: 64 KiB (or the whole payload when smaller) first, then doubling.
    int NextStep(int length) const;
    // Lets the bytes go; the buffer is empty again.
    void Release();

  private:
    CTqByteBudget* const m_budget;
    char* m_bytes = nullptr;
    int m_capacity = 0;
};

// Decodes a payload within policy's limits and budget: the value (the caller
// owns it) and *heldBytes what it holds of the budget; null with *error
// ENOBUFS, ENOMEM or EBADMSG when it cannot be decoded (nothing is held then).
data_any* TqDecodeFramePayload(char* bytes, int length, const TqReadPolicy& policy, int* error,
                               std::int64_t* heldBytes);

// What a message delivers by its code (see TqReadDelivered); the rest of it
// is released.
data_any* TqDeliveredPart(data_any* message);

#endif
