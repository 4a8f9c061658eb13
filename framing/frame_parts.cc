#include "framing/frame_parts.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "wire/decoder.h"
#include "wire/read_cursor.h"

namespace {

constexpr int kFirstPayloadStep = 64 * 1024;

// Removes slot index from the message, releases the rest of it and returns
// what the slot held.
data_any* TakeSlot(data_any* message, int index) {
    data_any* value = VxArrayElement(message, index);
    if (index < VxArraySize(message)) VxAsArray(message)->slots[index] = nullptr;
    VxTaskFreeData(message);
    return value;
}

}  // namespace

int TqFramePayloadLength(const unsigned char* prefix) {
    std::uint32_t length = std::uint32_t(prefix[0]) << 24 | std::uint32_t(prefix[1]) << 16 |
                           std::uint32_t(prefix[2]) << 8 | std::uint32_t(prefix[3]);
    return static_cast<std::int32_t>(length);
}

CTqPayloadBuffer::~CTqPayloadBuffer() {
    Release();
}

int CTqPayloadBuffer::GrowTo(int capacity) {
    std::int64_t step = std::int64_t(capacity) - m_capacity;
    if (m_budget != nullptr && !m_budget->TryTake(step)) return ENOBUFS;
    auto* grown = static_cast<char*>(std::realloc(m_bytes, std::size_t(capacity)));
    if (grown == nullptr) {
        if (m_budget != nullptr) m_budget->Give(step);
        return ENOMEM;
    }
    m_bytes = grown;
    m_capacity = capacity;
    return 0;
}

int CTqPayloadBuffer::NextStep(int length) const {
    int doubled = m_capacity > length / 2 ? length : 2 * m_capacity;
    return doubled > kFirstPayloadStep ? doubled : std::min(length, kFirstPayloadStep);
}

void CTqPayloadBuffer::Release() {
    std::free(m_bytes);
    if (m_budget != nullptr) m_budget->Give(m_capacity);
    m_bytes = nullptr;
    m_capacity = 0;
}

data_any* TqDecodeFramePayload(char* bytes, int length, const TqReadPolicy& policy, int* error,
                               std::int64_t* heldBytes) {
    VxReadCursor cursor = VxMakeCursor(bytes, length, policy.limits, policy.budget);
    data_any* value = VxDecodeValue(&cursor);
    std::int64_t held = VxSettleShared(&cursor);
    if (cursor.failed) {
        if (policy.budget != nullptr) policy.budget->Give(held);
        *error = cursor.overShared ? ENOBUFS : cursor.outOfMemory ? ENOMEM : EBADMSG;
        return nullptr;
    }
    *heldBytes = held;
    return value;
}

data_any* TqDeliveredPart(data_any* message) {
    if (!VxIsArray(message)) return message;
    data_any* code = VxArrayElement(message, 0);
    if (!VxIsImmediate(code)) return TakeSlot(message, 0);
    if (VxImmediateValue(code) != 0) return message;
    return TakeSlot(message, 1);
}
