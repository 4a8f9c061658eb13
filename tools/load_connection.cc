#include "load_connection.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "load_socket.h"

namespace {

constexpr std::size_t kLengthPrefixBytes = 4;
// The largest payload that CTqData::ReadSomeData reads.
constexpr std::uint32_t kMaxPayloadBytes = 64 * 1024 * 1024;
// Room for a receive: answers that pile up come in one call.
constexpr std::size_t kFirstInputBytes = 64 * 1024;
constexpr std::size_t kLeastRoom = 16 * 1024;

std::uint32_t PayloadLength(const char* prefix) {
    auto byte = [prefix](int i) { return std::uint32_t(static_cast<unsigned char>(prefix[i])); };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

}  // namespace

CLoadConnection::CLoadConnection(int number, int inFlight)
    : m_number(number), m_outstanding(inFlight) {}

CLoadConnection::~CLoadConnection() {
    if (m_fd >= 0) close(m_fd);
}

int CLoadConnection::Connect(const sockaddr_in& server, bool* connected) {
    int fd = StartConnect(server, connected);
    if (fd < 0) return -fd;
    m_fd = fd;
    return 0;
}

int CLoadConnection::Flush() {
    while (Sending()) {
        ssize_t sent =
            SendSome(m_fd, m_output.data() + m_outputSent, m_output.size() - m_outputSent);
        if (sent == -EAGAIN) return 0;
        if (sent < 0) return int(-sent);
        m_outputSent += std::size_t(sent);
    }
    m_output.clear();
    m_outputSent = 0;
    return 0;
}

// Moves the bytes not taken yet to the front, and grows the buffer to hold
// the frame they begin, or to leave kLeastRoom free. A length that the
// framing refuses is not grown for: NextFrame reports it first.
void CLoadConnection::MakeRoom() {
    std::size_t buffered = m_inputEnd - m_inputStart;
    if (m_inputStart > 0 && m_input.size() - m_inputEnd < kLeastRoom) {
        std::memmove(m_input.data(), m_input.data() + m_inputStart, buffered);
        m_inputStart = 0;
        m_inputEnd = buffered;
    }
    std::size_t wanted = std::max(m_input.size(), kFirstInputBytes);
    if (buffered >= kLengthPrefixBytes) {
        std::uint32_t length = PayloadLength(m_input.data() + m_inputStart);
        if (length <= kMaxPayloadBytes) wanted = std::max(wanted, kLengthPrefixBytes + length);
    }
    wanted = std::max(wanted, m_inputEnd + kLeastRoom);
    if (wanted > m_input.size()) m_input.resize(wanted);
}

ssize_t CLoadConnection::Receive() {
    if (m_inputStart == m_inputEnd) m_inputStart = m_inputEnd = 0;
    MakeRoom();
    ssize_t received = ReceiveSome(m_fd, m_input.data() + m_inputEnd, m_input.size() - m_inputEnd);
    if (received > 0) m_inputEnd += std::size_t(received);
    return received;
}

CLoadConnection::Frame CLoadConnection::NextFrame(const char** payload, std::size_t* length) {
    std::size_t buffered = m_inputEnd - m_inputStart;
    if (buffered < kLengthPrefixBytes) return Frame::kPartial;
    std::uint32_t announced = PayloadLength(m_input.data() + m_inputStart);
    if (announced == 0 || announced > kMaxPayloadBytes) {
        *length = announced;
        return Frame::kRefused;
    }
    if (buffered - kLengthPrefixBytes < announced) return Frame::kPartial;
    *payload = m_input.data() + m_inputStart + kLengthPrefixBytes;
    *length = announced;
    m_inputStart += kLengthPrefixBytes + announced;
    return Frame::kWhole;
}
