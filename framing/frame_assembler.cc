#include "framing/frame_assembler.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

CTqFrameAssembler::Result CTqFrameAssembler::Take(char** piece, int* size,
                                                  const TqReadPolicy& policy, COutcome* out) {
    if (m_prefixHave < kTqFramePrefixBytes) {
        int taken = std::min(kTqFramePrefixBytes - m_prefixHave, *size);
        std::memcpy(m_prefix + m_prefixHave, *piece, std::size_t(taken));
        m_prefixHave += taken;
        *piece += taken;
        *size -= taken;
        if (m_prefixHave < kTqFramePrefixBytes) return Result::kNeedMore;
        m_length = TqFramePayloadLength(m_prefix);
        out->announced = std::int64_t(std::uint32_t(m_length));
        if (m_length < 0 || m_length > policy.limits.maxPayloadBytes) return Fail(EMSGSIZE, out);
        if (m_length == 0) return Fail(ESHUTDOWN, out);  // a frame of length 0 reads as a close
        if (*size >= m_length) {
            // Whole within the piece: decoded where it lies.
            char* payload = *piece;
            *piece += m_length;
            *size -= m_length;
            return Decode(payload, policy, out);
        }
    }
    if (*size == 0) return Result::kNeedMore;
    const int wanted = std::min(m_length - m_payloadHave, *size);
    while (m_payload.Capacity() < m_payloadHave + wanted) {
        if (int error = m_payload.GrowTo(m_payload.NextStep(m_length)); error != 0) {
            return Fail(error, out);
        }
    }
    std::memcpy(m_payload.Bytes() + m_payloadHave, *piece, std::size_t(wanted));
    m_payloadHave += wanted;
    *piece += wanted;
    *size -= wanted;
    if (m_payloadHave < m_length) return Result::kNeedMore;
    return Decode(m_payload.Bytes(), policy, out);
}

CTqFrameAssembler::Result CTqFrameAssembler::Decode(char* bytes, const TqReadPolicy& policy,
                                                    COutcome* out) {
    const int length = m_length;
    int error = 0;
    data_any* message = TqDecodeFramePayload(bytes, length, policy, &error, &out->heldBytes);
    Reset();
    if (message == nullptr && error != 0) return Fail(error, out);
    out->value = TqDeliveredPart(message);
    return Result::kFrame;
}

CTqFrameAssembler::Result CTqFrameAssembler::Fail(int error, COutcome* out) {
    Reset();
    out->error = error;
    return Result::kFailed;
}

void CTqFrameAssembler::Reset() {
    m_prefixHave = 0;
    m_length = -1;
    m_payloadHave = 0;
    m_payload.Release();
}
