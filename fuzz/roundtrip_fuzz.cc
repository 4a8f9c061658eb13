// Whatever decodes re-encodes, in both forms, to bytes that decode to an equal
// tree (doubles as "%.15g" makes them).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "value/allocator.h"
#include "value_text.h"
#include "wire/decoder.h"
#include "wire/encoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The decoder writes into its buffer and data is const, so it works on a copy.
    std::vector<char> payload(data, data + size);
    data_any* tree = VxDecodeMessage(payload.data(), int(payload.size()), FuzzLimits());
    if (tree == nullptr) return 0;
    // Taken once, before encoding, so that both forms are held to the same text.
    std::string expected = DescribeValue(tree, Doubles::kAsSent);
    for (int compact : {1, 0}) {
        char* message = nullptr;
        int length = VxEncodeMessage(tree, compact, &message);
        // Decoding starts after the message's four leading bytes, which length includes. The
        // buffer may be written to, since each round encodes a new one.
        data_any* back = VxDecodeMessage(message + 4, length - 4, FuzzLimits());
        std::string got = DescribeValue(back);
        FUZZ_CHECK(got == expected, "compact %d\nexpected %s\ngot      %s\n", compact,
                   expected.c_str(), got.c_str());
        VxTaskFreeData(back);
        VxFree(message);
    }
    VxTaskFreeData(tree);
    return 0;
}
