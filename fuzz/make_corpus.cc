// Writes the seed corpora: the byte examples of the wire format and our own
// encoder's output for a few trees, in both forms (decode, roundtrip); those
// trees framed as messages in a stream under a few read policies (framing);
// JSON values as tqclient reads them (json). The variant and invoke targets
// read their input as a script of choices and start from their grown corpora.
// Run from the source tree:
//   tq_fuzz_make_corpus fuzz/corpus
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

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

// The trees that the encoder writes; the framing seeds send them as messages.
const char* const kTrees[] = {
    "[1,\"hello\",[~,~,~,~,~,~,~,7],b:000000000000000041414141,d:3.25,-40000]",
    "[87,42,[5,[0,~,~,\"peer\",12,\"client\",3],[\"a\",\" \",\"\",d:1e-7,d:1e300]]]",
    "[[[[[[1]]]]],[],[~],b:0102030405060708090A]",
};

const char* const kJsonLines[] = {
    "[1,\"hello\",null,{\"binary\":\"0a0B\"},1.5,-40000,2147483648]",
    "[[[[[1]]]],[],[null],\"\\u00e9\\ud83d\\ude00\"]",
    "{\"binary\":\"\"}",
    "1e300",
    "\"nan\"",
    "true",
    "{\"binary\":\"abc\"}",
    "{\"other\":1}",
    "[1,",
};

// Read policies of the framing target: its first five bytes.
const char* const kFramingPolicies[] = {
    "FF FF FF FF",  // read-ahead, budget, deadline, depth 32, the largest limits
    "F8 FF 00 FF",  // bare reads, and the limits
    "FB 40 10 20",  // read-ahead and a budget, small limits
};

// Receive sizes: pieces of 1, 5, 200 and 1024 bytes, interrupted and
// would-block receives.
const char* const kTape = "03 00 07 01 CA F3 03 03";

void Write(const std::filesystem::path& folder, const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary) << bytes;
}

// The frame of a message that delivers the tree in text.
std::string Frame(const std::string& text) {
    data_any* envelope = ValueFromText("[0," + text + ",~]");
    char* message = nullptr;
    int length = VxEncodeMessage(envelope, 1, &message);
    std::string frame(message, std::size_t(length));
    VxFree(message);
    VxTaskFreeData(envelope);
    return frame;
}

void WriteFramingSeeds(const std::filesystem::path& folder) {
    std::string stream;
    for (const char* text : kTrees) stream += Frame(text);
    std::string tape = BytesFromHex(kTape);
    int n = 0;
    for (const char* policy : kFramingPolicies) {
        std::string header = BytesFromHex(policy) + char(tape.size());
        Write(folder, "stream-" + std::to_string(n++), header + stream + tape);
        // A frame of length 0 after the first, then one too long.
        Write(folder, "stream-" + std::to_string(n++),
              header + Frame(kTrees[0]) + BytesFromHex("00 00 00 00") + tape);
        Write(folder, "stream-" + std::to_string(n++),
              header + Frame(kTrees[1]) + BytesFromHex("7F FF FF FF") + tape);
    }
}

void WriteJsonSeeds(const std::filesystem::path& folder) {
    std::string lines;
    for (const char* line : kJsonLines) lines += std::string(line) + "\n\n";
    // No DATA words, then every line; one word and the lines; each value alone.
    Write(folder, "lines", std::string(1, '\0') + lines);
    Write(folder, "word-and-lines", std::string("\x01\x05[1,2]") + lines);
    int n = 0;
    for (const char* line : kJsonLines) {
        Write(folder, "value-" + std::to_string(n++), std::string(1, '\0') + line);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tq_fuzz_make_corpus CORPUS_FOLDER\n");
        return 2;
    }
    std::filesystem::path root(argv[1]);
    const std::filesystem::path codec[] = {root / "decode", root / "roundtrip"};
    for (const auto& folder : codec) {
        int n = 0;
        for (const char* hex : kExamples)
            Write(folder, "example-" + std::to_string(n++), BytesFromHex(hex));
        n = 0;
        for (const char* text : kTrees) {
            data_any* tree = ValueFromText(text);
            for (int compact : {1, 0}) {
                char* message = nullptr;
                int length = VxEncodeMessage(tree, compact, &message);
                Write(folder, "tree-" + std::to_string(n++),
                      std::string(message + 4, std::size_t(length - 4)));
                VxFree(message);
            }
            VxTaskFreeData(tree);
        }
    }
    WriteFramingSeeds(root / "framing");
    WriteJsonSeeds(root / "json");
    return 0;
}
