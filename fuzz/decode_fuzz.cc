// Any payload decodes without reading past its end, leaking or breaking the
// limits. Read as a sequence of values from one cursor, its first value is the
// message's value. With requests above a bound drawn from the payload
// failing, it decodes to the same value or fails for want of memory, keeping
// nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "value/allocator_test_helper.h"
#include "value_text.h"
#include "wire/decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Exact-size copies: the decoder writes into them, and a read past the end
    // lands outside the block.
    std::vector<char> payload(data, data + size);
    data_any* message = VxDecodeMessage(payload.data(), int(payload.size()), FuzzLimits());
    std::string expected = DescribeValue(message);
    VxTaskFreeData(message);

    std::vector<char> scarce(data, data + size);
    VxReadCursor short_of_memory = VxMakeCursor(scarce.data(), int(scarce.size()), FuzzLimits());
    VxAllocatorTestHelper::FailSystemRequestsOver(16 + size * 37 % 4096);
    data_any* scarce_value = VxDecodeValue(&short_of_memory);
    VxAllocatorTestHelper::FailSystemRequestsOver(SIZE_MAX);
    if (short_of_memory.failed) {
        FUZZ_CHECK(scarce_value == nullptr, "a failed decode kept a value\n");
    } else {
        FUZZ_CHECK(DescribeValue(scarce_value) == expected, "short of memory, the value differs\n");
    }
    VxTaskFreeData(scarce_value);

    std::vector<char> sequence(data, data + size);
    VxReadCursor cursor = VxMakeCursor(sequence.data(), int(sequence.size()), FuzzLimits());
    for (int i = 0; cursor.position < cursor.end && !cursor.failed; ++i) {
        int before = cursor.position;
        data_any* v = VxDecodeValue(&cursor);
        if (i == 0 && !cursor.failed) {
            FUZZ_CHECK(DescribeValue(v) == expected, "first value differs\n");
        }
        VxTaskFreeData(v);
        FUZZ_CHECK(cursor.failed || cursor.position != before || sequence[before] == 42,
                   "a value consumed nothing\n");
    }
    return 0;
}
