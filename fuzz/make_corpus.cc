// Writes the seed corpus: the byte examples of the wire format and our own
// encoder's output for a few trees, in both forms. Run from the source tree:
//   tq_fuzz_make_corpus fuzz/corpus/decode fuzz/corpus/roundtrip
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "value/allocator.h"
#include "value_text.h"
#include "wire/encoder.h"

namespace {

// Each string is one payload in hex, without the four leading bytes that main cuts off encoded
// messages. Files are named by position, from example-0 for "08", so an entry added in the middle
// renames the files of the later ones.
const char* const kExamples[] = {
    "08",
    "17",
    "1D 10",
    "18",
    "1D FE",
    "1D 80",
    "19",
    "1A",
    "1E 00 81",
    "1C",
    "1B",
    "1E FF 7F",
    "1E 7F FF",
    "1E 80 00",
    "01 00 00 80 00",
    "01 FF FF 7F FF",
    "01 1F FF FF FF",
    "24 0A 31 30 30 30 30 30 30 30 30 30",
    "24 03 30 2E 35",
    "1F",
    "20",
    "23 61",
    "22 02 61 62",
    "25",
    "27 09 0A",
    "29 06 06 06 06",
    "21 05 2A 05",
    "21 05 09 06 06 0A 0B",
    "04 00 00 01 2C 2A 7F 2A 7F 2A 2E",
    "2B 00 00 00 04 00 00 00 02 04 41",
    "00 00 00 03 00 00 00 02 41 42",
    "2B 00 00 00 00 00 00 00 00",
    "00 00 00 01 00 00 00 05",
    "00 00 00 02 00 00 00 03 61 62 00",
    "00 00 00 06",
    "00 00 00 05 00 00 00 04 30 2E 35 00",
    "1D FF",
    "1E FF FF",
    "01 FF FF FF FF",
    "01 7F FF FF FF",
    "00 00 00 00",
    "07",
    "2E",
    "00 00 00 02 00 00 00 00",
    "22 00",
    "23 41",
    "2D 02 00 41 00 42",
    "2C 00 00 00 01 01 41",
    "24 03 31 2E 35",
    "24 01 37",
    "00 00 00 05 00 00 00 04 31 2E 35 00",
    "29 2A 04",
    "04 00 00 01 00 2A 00",
    "28 27 2A 03 09",
    "27 00 00 00 2A 02",
    "2B 00 00 00 05 00 00 00 02 03 41",
    "28 1D 57 00 00 00 01 00 00 00 2A 06",
};

// Each tree gives two files, compact form first: the first tree makes tree-0 and tree-1, the third
// tree-4 and tree-5.
const char* const kTrees[] = {
    "[1,\"hello\",[~,~,~,~,~,~,~,7],b:000000000000000041414141,d:3.25,-40000]",
    "[87,42,[5,[0,~,~,\"peer\",12,\"client\",3],[\"a\",\" \",\"\",d:1e-7,d:1e300]]]",
    "[[[[[[1]]]]],[],[~],b:0102030405060708090A]",
};

void Write(const std::vector<std::string>& folders, const std::string& name,
           const std::string& bytes) {
    for (const std::string& folder : folders) {
        // Without binary mode, Windows would write the byte 0A, as in "27 09 0A", as 0D 0A and so
        // change the example. An existing file of the same name is replaced.
        std::ofstream(std::filesystem::path(folder) / name, std::ios::binary) << bytes;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> folders(argv + 1, argv + argc);
    if (folders.empty()) {
        std::fprintf(stderr, "usage: tq_fuzz_make_corpus FOLDER...\n");
        return 2;
    }
    // An ofstream makes no folders, so they must exist before the first Write. A folder that is
    // there already is no error.
    for (const std::string& folder : folders) std::filesystem::create_directories(folder);
    int n = 0;
    for (const char* hex : kExamples)
        Write(folders, "example-" + std::to_string(n++), BytesFromHex(hex));
    n = 0;
    for (const char* text : kTrees) {
        data_any* tree = ValueFromText(text);
        for (int compact : {1, 0}) {
            char* message = nullptr;
            int length = VxEncodeMessage(tree, compact, &message);
            // The fuzz targets take a payload without its first four bytes, while length counts
            // them: a message of length 10 leaves 6 bytes to write. The length is passed
            // explicitly because the payload may hold zero bytes, where a C string would end.
            Write(folders, "tree-" + std::to_string(n++),
                  std::string(message + 4, std::size_t(length - 4)));
            VxFree(message);
        }
        // The tree is freed only after both forms are made from it, whereas each message is freed
        // in its own round.
        VxTaskFreeData(tree);
    }
    return 0;
}
