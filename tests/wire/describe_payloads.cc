// Decodes payloads for the Python decoder's differential test: reads one
// payload a line in hex (pairs without spaces) from standard input and
// writes one line each, the value as DescribeValue writes it, or "failed"
// when the payload does not decode within the default limits.
//   describe_payloads < payloads.hex
#include <iostream>
#include <string>

#include "value_text.h"
#include "wire/decoder.h"

int main() {
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::string payload;
        for (std::size_t i = 0; i + 1 < line.size(); i += 2) {
            payload += char(std::stoi(line.substr(i, 2), nullptr, 16));
        }
        VxReadCursor cursor = VxMakeCursor(payload.data(), int(payload.size()), VxLimits());
        data_any* value = VxDecodeValue(&cursor);
        std::cout << (cursor.failed ? "failed" : DescribeValue(value)) << '\n';
        VxTaskFreeData(value);
    }
    return 0;
}
