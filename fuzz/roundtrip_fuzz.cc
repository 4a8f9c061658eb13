// Whatever decodes re-encodes, in both forms, to bytes that decode to an equal
// tree (doubles as "%.15g" makes them). The tolerant encoding, with requests
// above a bound drawn from the payload failing, writes the same bytes or
// gives -1 and keeps nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "value/allocator.h"
#include "value/allocator_test_helper.h"
#include "value_text.h"
#include "wire/decoder.h"
#include "wire/encoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<char> payload(data, data + size);
    data_any* tree = VxDecodeMessage(payload.data(), int(payload.size()), FuzzLimits());
    if (tree == nullptr) return 0;
    std::string expected = DescribeValue(tree, Doubles::kAsSent);
    for (int compact : {1, 0}) {
        char* message = nullptr;
        int length = VxEncodeMessage(tree, compact, &message);
        char* scarce = nullptr;
        VxAllocatorTestHelper::FailSystemRequestsOver(16 + size * 37 % 4096);
        int scarce_length = VxTryEncodeMessage(tree, compact, &scarce);
        VxAllocatorTestHelper::FailSystemRequestsOver(SIZE_MAX);
        if (scarce_length >= 0) {
            FUZZ_CHECK(std::string(scarce, std::size_t(scarce_length)) ==
                           std::string(message, std::size_t(length)),
                       "short of memory, compact %d encodes otherwise\n", compact);
            VxFree(scarce);
        }
        // Decoding writes run counts into the message: compared above, first.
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
