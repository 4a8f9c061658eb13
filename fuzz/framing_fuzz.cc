// The framing reader, kept to a server's policy (small limits, a budget, a
// read-ahead), reads a byte stream that arrives in pieces of any size, with
// interrupted and failed receives among them. Each value it delivers is the
// one its frame delivers when decoded on its own; it stops where that frame
// is refused, with the same error unless a receive failed or the budget
// refused first. The budget holds just what the delivered values hold, and
// nothing once they are released; the read-ahead stays within its bytes.
//
// Input: five bytes of policy, then the stream, whose last T bytes (T is the
// fifth policy byte) are the tape of what the receives return, one byte each.
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "framing/framing.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "net/socket_handle.h"
#include "net/socket_state.h"
#include "value_text.h"
#include "wire/decoder.h"
#include "wire/read_cursor.h"

namespace {

// The receives of one socket, scripted by the tape; see PieceOf.
struct CScriptedStream {
    int fd = -1;
    const char* bytes = nullptr;
    std::size_t size = 0;
    std::size_t at = 0;
    const std::uint8_t* tape = nullptr;
    std::size_t tapeSize = 0;
    std::size_t tapeAt = 0;
    bool interrupted = false;  // a receive was interrupted
    bool reset = false;        // a receive failed with ECONNRESET

    ssize_t Receive(char* buffer, std::size_t length) {
        std::size_t piece = length;
        if (tapeAt < tapeSize) {
            int error = PieceOf(tape[tapeAt++], &piece);
            if (error != 0) {
                interrupted = interrupted || error == EINTR;
                reset = reset || error == ECONNRESET;
                errno = error;
                return -1;
            }
        }
        if (piece > length) piece = length;
        if (piece > size - at) piece = size - at;
        std::memcpy(buffer, bytes + at, piece);
        at += piece;
        return ssize_t(piece);  // 0 at the end: the peer closed
    }

    // One tape byte: 0 an interrupted receive, 1 one that would block, 2 a
    // reset connection; else a piece of up to 1..237 bytes, or from 0xF0 of
    // up to 256..4096.
    static int PieceOf(std::uint8_t code, std::size_t* piece) {
        if (code == 0) return EINTR;
        if (code == 1) return EAGAIN;
        if (code == 2) return ECONNRESET;
        *piece = code >= 0xF0 ? std::size_t(code - 0xEF) * 256 : std::size_t(code - 2);
        return 0;
    }
};

CScriptedStream g_stream;

// One socket for the whole run, whose receives the script answers. Its peer
// has sent one byte that is never read, so waiting for input never blocks.
CBasicSocket& ScriptedSocket() {
    static CBasicSocket* socket = [] {
        int ends[2];
        FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0, "no socket pair\n");
        FUZZ_CHECK(write(ends[1], "", 1) == 1, "the peer's byte was not sent\n");
        auto* opened = new CBasicSocket();
        CTqSocketAccess::State(*opened)->Open(CTqSocketRef::Adopt(CTqSocketHandle::Adopt(ends[0])));
        g_stream.fd = ends[0];
        return opened;
    }();
    return *socket;
}

// What frame after frame of the stream delivers, decoded on its own.
class CReferenceReader {
  public:
    CReferenceReader(const std::string& stream, const VxLimits& limits)
        : m_stream(stream), m_limits(limits) {}

    // The next frame's delivered value as text, or false with *error.
    bool Next(std::string* delivered, int* error) {
        if (m_stream.size() - m_at < 4) return Fail(ESHUTDOWN, error);
        auto prefix = reinterpret_cast<const unsigned char*>(m_stream.data() + m_at);
        auto length = std::int32_t(std::uint32_t(prefix[0]) << 24 | std::uint32_t(prefix[1]) << 16 |
                                   std::uint32_t(prefix[2]) << 8 | prefix[3]);
        if (length < 0 || length > m_limits.maxPayloadBytes) return Fail(EMSGSIZE, error);
        if (length == 0 || m_stream.size() - m_at - 4 < std::size_t(length)) {
            return Fail(ESHUTDOWN, error);
        }
        std::vector<char> payload(
            m_stream.begin() + std::ptrdiff_t(m_at + 4),
            m_stream.begin() + std::ptrdiff_t(m_at + 4 + std::size_t(length)));
        m_at += 4 + std::size_t(length);
        VxReadCursor cursor = VxMakeCursor(payload.data(), length, m_limits);
        data_any* message = VxDecodeValue(&cursor);
        if (cursor.failed) return Fail(EBADMSG, error);
        *delivered = DescribeValue(Delivered(message));
        VxTaskFreeData(message);
        *error = 0;
        return true;
    }

  private:
    static bool Fail(int code, int* error) {
        *error = code;
        return false;
    }

    // The part of a message that a read delivers (lent from message).
    static data_any* Delivered(data_any* message) {
        if (!VxIsArray(message)) return message;
        data_any* code = VxArrayElement(message, 0);
        if (!VxIsImmediate(code)) return code;
        return VxImmediateValue(code) != 0 ? message : VxArrayElement(message, 1);
    }

    const std::string& m_stream;
    const VxLimits m_limits;
    std::size_t m_at = 0;
};

struct CDelivered {
    data_any* value;
    std::int64_t held;
};

}  // namespace

// Receives on the scripted socket follow the script; every other
// descriptor's go to the system.
extern "C" ssize_t recv(int fd, void* buffer, std::size_t length, int flags) {
    if (fd != g_stream.fd)
        return syscall(SYS_recvfrom, fd, buffer, length, flags, nullptr, nullptr);
    return g_stream.Receive(static_cast<char*>(buffer), length);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CFuzzInput input(data, size);
    std::uint8_t choices = input.Byte();
    std::uint8_t payloadChoice = input.Byte();
    std::uint8_t budgetChoice = input.Byte();
    std::uint8_t decodedChoice = input.Byte();
    std::size_t tapeSize = input.Byte();
    if (tapeSize > input.Left()) tapeSize = input.Left();
    std::string stream = input.Bytes(input.Left() - tapeSize);

    TqReadAhead ahead;
    CTqByteBudget budget(std::int64_t(budgetChoice) * 64);
    TqReadPolicy policy;
    policy.limits.maxDepth = 1 + (choices >> 3);
    policy.limits.maxPayloadBytes = 1 + payloadChoice * payloadChoice / 4;
    policy.limits.maxDecodedBytes = 1 + decodedChoice * decodedChoice;
    policy.readAhead = (choices & 1) != 0 ? &ahead : nullptr;
    policy.budget = (choices & 2) != 0 ? &budget : nullptr;
    policy.frameMilliseconds = (choices & 4) != 0 ? 60000 : 0;

    CBasicSocket& socket = ScriptedSocket();
    g_stream = {g_stream.fd, stream.data(), stream.size(), 0, data + size - tapeSize, tapeSize, 0};
    CReferenceReader reference(stream, policy.limits);
    std::vector<CDelivered> delivered;
    std::int64_t heldInAll = 0;
    for (;;) {
        int error = 0;
        std::int64_t held = -1;
        data_any* value = TqReadDeliveredWithin(&socket, policy, &error, &held);
        FUZZ_CHECK(
            ahead.start >= 0 && ahead.start <= ahead.end && ahead.end <= TqReadAhead::kCapacity,
            "read-ahead at %d..%d\n", ahead.start, ahead.end);
        FUZZ_CHECK(held >= 0 && (policy.budget != nullptr || held == 0), "held %lld\n",
                   (long long)held);
        std::string expected;
        int expectedError = 0;
        bool frameDecodes = reference.Next(&expected, &expectedError);
        if (error != 0) {
            FUZZ_CHECK(value == nullptr && held == 0, "a failed read kept something\n");
            bool explained = error == expectedError ||
                             (error == ESHUTDOWN && g_stream.interrupted) ||
                             (error == ECONNRESET && g_stream.reset) ||
                             (error == ENOBUFS && policy.budget != nullptr);
            FUZZ_CHECK(explained, "error %d where the frame gives %d\n", error, expectedError);
            break;
        }
        FUZZ_CHECK(frameDecodes, "delivered a value where the frame gives error %d\n",
                   expectedError);
        FUZZ_CHECK(DescribeValue(value) == expected, "delivered %s\nexpected  %s\n",
                   DescribeValue(value).c_str(), expected.c_str());
        FUZZ_CHECK(NestingDepth(value) <= policy.limits.maxDepth, "nested %d deep\n",
                   NestingDepth(value));
        delivered.push_back({value, held});
        heldInAll += held;
        FUZZ_CHECK(budget.Held() == (policy.budget != nullptr ? heldInAll : 0),
                   "the budget holds %lld, the values %lld\n", (long long)budget.Held(),
                   (long long)heldInAll);
    }
    for (const CDelivered& each : delivered) {
        VxTaskFreeData(each.value);
        budget.Give(each.held);
    }
    FUZZ_CHECK(budget.Held() == 0, "the budget still holds %lld\n", (long long)budget.Held());
    return 0;
}
