#include "workloads.h"

#include <cmath>
#include <cstdint>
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

// A double with a fraction of at most three decimals, as counters and prices
// have it.
double ShortDouble(std::mt19937& random) {
    int thousandths = std::uniform_int_distribution<int>(-1000000000, 1000000000)(random);
    if (thousandths % 1000 == 0) ++thousandths;
    return thousandths / 1000.0;
}

// A double as a computation or a sensor gives it: all 53 bits of the mantissa
// random, the magnitude uniform on a log scale over 2^-60..2^60 (about 1e-18
// to 1e18), either sign. Almost all need 16 or 17 digits.
double FullDouble(std::mt19937& random) {
    std::uint64_t mantissa = (std::uint64_t(random()) << 32 | random()) & ((1ULL << 52) - 1);
    double x = std::ldexp(1.0 + std::ldexp(double(mantissa), -52),
                          std::uniform_int_distribution<int>(-60, 60)(random));
    return random() % 2 == 0 ? x : -x;
}

data_any* Record(std::mt19937& random, double (*number)(std::mt19937&)) {
    data_any* record = VxNewArray(8);
    data_any** slots = VxAsArray(record)->slots;
    slots[0] = VxFromInt(int(random() % 16));
    slots[1] = VxFromInt(int(random() % 65536) - 32768);
    slots[2] =
        VxFromInt(std::uniform_int_distribution<int>(VxImmediateMin, VxImmediateMax)(random));
    slots[3] = VxFromDouble(number(random));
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

data_any* Records(unsigned seed, double (*number)(std::mt19937&)) {
    std::mt19937 random(seed);
    constexpr int kRecords = 10000;
    data_any* records = VxNewArray(kRecords);
    for (int i = 0; i < kRecords; ++i) VxAsArray(records)->slots[i] = Record(random, number);
    return records;
}

}  // namespace

data_any* MakeRecords() {
    return Records(1, ShortDouble);
}

data_any* MakeRecordsWithFullDoubles() {
    return Records(1, FullDouble);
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
