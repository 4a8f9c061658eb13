#include "workloads.h"

#include <random>
#include <string>

namespace {

constexpr int kBlobBytes = 4 << 20;

std::string Letters(std::mt19937& random, int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += char('a' + random() % 26);
    return text;
}

data_any* RunsBinary(std::mt19937& random, int n) {
    std::string bytes;
    while (int(bytes.size()) < n) bytes.append(1 + random() % 8, char(random()));
    return VxNewBinary(n, bytes.data());
}

data_any* Record(std::mt19937& random) {
    data_any* record = VxNewArray(8);
    data_any** slots = VxAsArray(record)->slots;
    slots[0] = VxFromInt(int(random() % 16));
    slots[1] = VxFromInt(int(random() % 65536) - 32768);
    slots[2] =
        VxFromInt(std::uniform_int_distribution<int>(VxImmediateMin, VxImmediateMax)(random));
    int thousandths = std::uniform_int_distribution<int>(-1000000000, 1000000000)(random);
    if (thousandths % 1000 == 0) ++thousandths;
    slots[3] = VxFromDouble(thousandths / 1000.0);
    slots[4] = VxNewString(-1, Letters(random, 8).c_str());
    slots[5] = VxNewString(-1, Letters(random, 40).c_str());
    data_any* small = VxNewArray(4);
    for (int i = 0; i < 4; ++i) VxAsArray(small)->slots[i] = VxFromInt(int(random() % 100));
    slots[6] = small;
    slots[7] = RunsBinary(random, 64);
    return record;
}

data_any* Blob(unsigned seed, int one_in) {
    std::mt19937 random(seed);
    std::string bytes(kBlobBytes, '\0');
    for (char& b : bytes) {
        if (random() % unsigned(one_in) == 0) b = char(random());
    }
    return VxNewBinary(kBlobBytes, bytes.data());
}

}  // namespace

data_any* MakeRecords() {
    std::mt19937 random(1);
    constexpr int kRecords = 10000;
    data_any* records = VxNewArray(kRecords);
    for (int i = 0; i < kRecords; ++i) VxAsArray(records)->slots[i] = Record(random);
    return records;
}

data_any* MakeSparse() {
    std::mt19937 random(2);
    constexpr int kSlots = 100000;
    data_any* sparse = VxNewArray(kSlots);
    // Runs of 1..17 empty slots (9 on average), each followed by one int.
    for (int i = 0; i < kSlots;) {
        i += 1 + int(random() % 17);
        if (i < kSlots) VxAsArray(sparse)->slots[i++] = VxFromInt(int(random() % 100));
    }
    return sparse;
}

data_any* MakeRandomBlob() {
    return Blob(3, 1);
}
data_any* MakeZeroBlob() {
    return Blob(4, 100);
}

long CountValues(data_any* v) {
    if (!VxIsArray(v)) return 1;
    long count = 1;
    for (std::uint32_t i = 0; i < VxAsArray(v)->count; ++i)
        count += CountValues(VxAsArray(v)->slots[i]);
    return count;
}
