// Frames written out byte by byte, for the framing tests.
#ifndef TARQUEN_TESTS_NET_FRAME_BYTES_H
#define TARQUEN_TESTS_NET_FRAME_BYTES_H

#include <cstdint>
#include <cstdlib>
#include <string>

// "28 08 0D 06" -> the four bytes.
inline std::string Hex(const char* text) {
    std::string bytes;
    char* end = nullptr;
    for (long byte = std::strtol(text, &end, 16); end != text; byte = std::strtol(text, &end, 16)) {
        bytes.push_back(char(byte));
        text = end;
    }
    return bytes;
}

inline std::string BigEndian32(std::uint32_t n) {
    return {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
}

inline std::string Frame(const std::string& payload) {
    return BigEndian32(std::uint32_t(payload.size())) + payload;
}

// Bytes that the packed form cannot shorten, so the frame is as long as the binary.
inline std::string Pattern(int seed, int length) {
    std::string bytes(std::size_t(length), '\0');
    for (int i = 0; i < length; ++i) bytes[std::size_t(i)] = char(seed + i);
    return bytes;
}

// A frame whose message is a bare binary of these bytes (message code 3
// delivers it whole).
inline std::string BareBinaryFrame(const std::string& bytes) {
    return Frame(Hex("00 00 00 03") + BigEndian32(std::uint32_t(bytes.size())) + bytes);
}

#endif
