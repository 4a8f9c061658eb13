#include "request_frames.h"

#include <cstdint>
#include <cstdio>

namespace {

// Tags of the compact form (docs/wire-format.md, "Tags").
constexpr char kTagInt32 = 1;
constexpr char kTagLongString = 2;
constexpr char kTagBinary = 3;
constexpr char kTagEmpty = 6;
constexpr int kTagSmallIntFirst = 8;
constexpr char kTagInt8 = 29;
constexpr char kTagInt16 = 30;
constexpr char kTagEmptyString = 31;
constexpr char kTagSpace = 32;
constexpr char kTagShortString = 34;
constexpr char kTagChar = 35;
constexpr char kTagShortNumber = 36;
constexpr char kTagArrayOf3 = 37 + 3;
constexpr char kTagArrayOf2 = 37 + 2;
constexpr char kTagPackedBinary = 43;

constexpr int kImmediateMin = -536870912;
constexpr int kImmediateMax = 536870911;
constexpr std::size_t kLengthPrefixBytes = 4;

// Every number of the format is big-endian.
void StoreInt32(std::int32_t n, char* at) {
    auto u = std::uint32_t(n);
    for (int i = 0; i < 4; ++i) at[i] = char(u >> (24 - 8 * i));
}

void AppendInt32(std::int32_t n, std::string* out) {
    char bytes[4];
    StoreInt32(n, bytes);
    out->append(bytes, sizeof bytes);
}

// An integer in the first of the compact forms that holds it; outside the
// immediate range, the value model holds it as a double, sent as its text.
void AppendInteger(int n, std::string* out) {
    struct Special {
        int value;
        char tag;
    };
    static constexpr Special kSpecials[] = {{-1, 24}, {127, 25}, {128, 26}, {256, 27}, {255, 28}};
    if (n >= 0 && n <= 15) {
        *out += char(kTagSmallIntFirst + n);
        return;
    }
    for (const Special& s : kSpecials) {
        if (n == s.value) {
            *out += s.tag;
            return;
        }
    }
    if (n >= -128 && n <= 127) {
        *out += kTagInt8;
        *out += char(n);
    } else if (n >= -32768 && n <= 32767) {
        *out += kTagInt16;
        *out += char(n >> 8);
        *out += char(n);
    } else if (n >= kImmediateMin && n <= kImmediateMax) {
        *out += kTagInt32;
        AppendInt32(n, out);
    } else {
        char text[32];
        int length = std::snprintf(text, sizeof text, "%.15g", double(n));
        *out += kTagShortNumber;
        *out += char(length);
        out->append(text, std::size_t(length));
    }
}

void AppendText(const std::string& text, std::string* out) {
    if (text.empty()) {
        *out += kTagEmptyString;
    } else if (text == " ") {
        *out += kTagSpace;
    } else if (text.size() == 1) {
        *out += kTagChar;
        *out += text;
    } else if (text.size() <= 255) {
        *out += kTagShortString;
        *out += char(text.size());
        *out += text;
    } else {
        *out += kTagLongString;
        AppendInt32(std::int32_t(text.size() + 1), out);
        *out += text;
        *out += '\0';
    }
}

// No byte of data equals the one before it, so packing it into (count, byte)
// pairs would double it: it goes raw, under a tag word, except the empty
// binary, whose packed form is the shorter.
void AppendUnpackableBinary(const std::string& data, std::string* out) {
    if (data.empty()) {
        *out += kTagPackedBinary;
        AppendInt32(0, out);
        AppendInt32(0, out);
        return;
    }
    out->append({'\0', '\0', '\0', kTagBinary});
    AppendInt32(std::int32_t(data.size()), out);
    *out += data;
}

std::string VaryingBytes(int count) {
    std::string bytes(std::size_t(count), '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 131 + 7);
    return bytes;
}

// Writes the length prefix into the kLengthPrefixBytes reserved for it at
// the front of *frame.
void PrefixLength(std::string* frame) {
    StoreInt32(std::int32_t(frame->size() - kLengthPrefixBytes), frame->data());
}

}  // namespace

std::string HelloFrame(int clientNumber, const std::string& clientName) {
    std::string frame(kLengthPrefixBytes, '\0');
    frame += kTagArrayOf3;
    AppendInteger(clientNumber, &frame);
    AppendText(clientName, &frame);
    frame += kTagEmpty;
    PrefixLength(&frame);
    return frame;
}

CRequestFrame::CRequestFrame(int commandCode, int payloadBytes) {
    m_bytes.assign(kLengthPrefixBytes, '\0');
    m_bytes += kTagArrayOf3;  // the envelope [0, request, empty]
    AppendInteger(0, &m_bytes);
    m_bytes += kTagArrayOf3;  // the request [0, reply tag, command]
    AppendInteger(0, &m_bytes);
    m_bytes += kTagArrayOf2;  // the reply tag [0, sequence]
    AppendInteger(0, &m_bytes);
    m_bytes += kTagInt32;
    m_sequenceAt = m_bytes.size();
    AppendInt32(0, &m_bytes);
    m_bytes += kTagArrayOf3;  // the command [code, header, data]
    AppendInteger(commandCode, &m_bytes);
    m_bytes += kTagEmpty;
    AppendUnpackableBinary(VaryingBytes(payloadBytes), &m_bytes);
    m_bytes += kTagEmpty;
    PrefixLength(&m_bytes);
}

void CRequestFrame::AppendTo(int sequence, std::string* out) const {
    std::size_t at = out->size() + m_sequenceAt;
    *out += m_bytes;
    StoreInt32(sequence, out->data() + at);
}
