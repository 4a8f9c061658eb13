#include "tarquen/platform/bstr.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using ByteCount = std::uint32_t;
constexpr std::size_t kPrefix = sizeof(ByteCount);

// The count before the characters; the characters start at a 4-byte boundary
// of a block that malloc aligned, so both fields are properly aligned.
const ByteCount* PrefixOf(const unsigned short* text) {
    return reinterpret_cast<const ByteCount*>(text) - 1;
}

}  // namespace

BSTR SysAllocStringLen(const unsigned short* text, unsigned length) {
    std::uint64_t bytes = std::uint64_t(length) * sizeof(unsigned short);
    if (bytes > UINT32_MAX - sizeof(unsigned short)) return nullptr;
    void* block = std::malloc(kPrefix + bytes + sizeof(unsigned short));
    if (block == nullptr) return nullptr;
    *static_cast<ByteCount*>(block) = ByteCount(bytes);
    BSTR result = reinterpret_cast<BSTR>(static_cast<char*>(block) + kPrefix);
    if (text != nullptr) {
        std::memcpy(result, text, bytes);
    } else {
        std::memset(result, 0, bytes);
    }
    result[length] = 0;
    return result;
}

BSTR SysAllocString(const unsigned short* text) {
    if (text == nullptr) return nullptr;
    unsigned length = 0;
    while (text[length] != 0) ++length;
    return SysAllocStringLen(text, length);
}

unsigned SysStringLen(const unsigned short* text) {
    return text == nullptr ? 0 : *PrefixOf(text) / sizeof(unsigned short);
}

void SysFreeString(BSTR text) {
    if (text != nullptr) std::free(const_cast<ByteCount*>(PrefixOf(text)));
}
