// Writes the compact form of each codec workload, without the length prefix,
// to DIR/<workload>.bin: the same payloads that codec_bench decodes, for
// decoders outside this program (python/bench/decode_bench.py).
//   write_payloads DIR
#include <cstdio>
#include <fstream>
#include <string>

#include "value/allocator.h"
#include "wire/encoder.h"
#include "workloads.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "write_payloads: give the folder to write to: write_payloads DIR\n");
        return 2;
    }
    const struct {
        const char* name;
        data_any* (*make)();
    } workloads[] = {{"records", MakeRecords},
                     {"records_full_doubles", MakeRecordsWithFullDoubles},
                     {"sparse", MakeSparse},
                     {"blob_random", MakeRandomBlob},
                     {"blob_zeros", MakeZeroBlob}};
    for (const auto& w : workloads) {
        data_any* tree = w.make();
        char* message = nullptr;
        int length = VxEncodeMessage(tree, 1, &message);
        std::string path = std::string(argv[1]) + "/" + w.name + ".bin";
        std::ofstream out(path, std::ios::binary);
        out.write(message + 4, length - 4);
        VxFree(message);
        VxTaskFreeData(tree);
        if (!out) {
            std::fprintf(stderr, "write_payloads: cannot write %s; check the folder\n",
                         path.c_str());
            return 1;
        }
    }
    return 0;
}
