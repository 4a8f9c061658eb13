// The fuzz input read as a sequence of choices: bytes taken from the front,
// with zeros once it runs out, so that every input is a complete script.
#ifndef TARQUEN_FUZZ_FUZZ_INPUT_H
#define TARQUEN_FUZZ_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <string>

class CFuzzInput {
  public:
    CFuzzInput(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    bool Empty() const { return m_at >= m_size; }
    std::size_t Left() const { return m_size - m_at; }

    std::uint8_t Byte() { return Empty() ? 0 : m_data[m_at++]; }
    // A number in [0, bound), from one byte (two when bound is above 256).
    // REQUIRES: bound > 0.
    unsigned Below(unsigned bound) {
        unsigned n = Byte();
        if (bound > 256) n = n << 8 | Byte();
        return n % bound;
    }
    bool Bit() { return (Byte() & 1) != 0; }
    // Up to count bytes, as many as are left.
    std::string Bytes(std::size_t count) {
        if (count > Left()) count = Left();
        std::string bytes(reinterpret_cast<const char*>(m_data + m_at), count);
        m_at += count;
        return bytes;
    }
    // Bytes preceded by their count (one byte).
    std::string CountedBytes() { return Bytes(Byte()); }

  private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

#endif
