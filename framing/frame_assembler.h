// One connection's frames as their bytes come, in pieces, from reads that do
// not wait (an event loop's). It keeps the frame being read and nothing
// else: its length prefix, and its payload in a buffer that grows as the
// bytes come, each step taken from the read policy's budget first; a frame
// that comes whole within one piece is decoded where it lies. The rules are
// TqReadDeliveredWithin's: a negative length or one above the limit fails
// with EMSGSIZE before anything is allocated, a length of 0 reads as a close
// (ESHUTDOWN), and the payload decodes within the policy's limits and budget
// (EBADMSG, ENOBUFS, ENOMEM). The frame time-out is its caller's to keep.
//
// Thread rule: one thread at a time (the connection's loop).
#ifndef TARQUEN_FRAMING_FRAME_ASSEMBLER_H
#define TARQUEN_FRAMING_FRAME_ASSEMBLER_H

#include <cstdint>

#include "framing/frame_parts.h"
#include "framing/framing.h"
#include "value/value.h"

class CTqFrameAssembler {
  public:
    enum class Result {
        kNeedMore,  // every byte of the piece was taken; the frame is not whole yet
        kFrame,     // a frame is whole: what it delivers is in the outcome
        kFailed,    // the read has failed: the outcome says why
    };
    struct COutcome {
        data_any* value = nullptr;   // kFrame: what the frame delivers; the caller owns it
        std::int64_t heldBytes = 0;  // kFrame: what value holds of the budget
        std::int64_t announced = 0;  // the length the frame announced
        int error = 0;               // kFailed: why
    };

    explicit CTqFrameAssembler(CTqByteBudget* budget) : m_payload(budget) {}
    CTqFrameAssembler(const CTqFrameAssembler&) = delete;
    CTqFrameAssembler& operator=(const CTqFrameAssembler&) = delete;

    // Takes from *piece (size bytes, which the decoder may change where they
    // lie) the bytes of the frame being read, up to its end, and moves *piece
    // and *size past them. The caller calls again while bytes are left and
    // the result is kFrame.
    Result Take(char** piece, int* size, const TqReadPolicy& policy, COutcome* out);

    // Whether a frame has begun and is not whole yet.
    bool InFrame() const { return m_prefixHave > 0; }

  private:
    void Reset();
    Result Decode(char* bytes, const TqReadPolicy& policy, COutcome* out);
    Result Fail(int error, COutcome* out);

    unsigned char m_prefix[kTqFramePrefixBytes];
    int m_prefixHave = 0;
    int m_length = -1;  // the payload's, once the prefix is whole
    int m_payloadHave = 0;
    CTqPayloadBuffer m_payload;
};

#endif
